/*
 * Decides which files already on the disk are to be set aside under a numbered name, and carries
 * the pairs of original and copy in two forms: the lines of a text list and the "Kept" entries of
 * an action's data. FilesToKeep only chooses the pairs and asks about the disk through its
 * callbacks. Both ways back, ParseKeptList and KeptFilesOf, go through PairOf, so the same name
 * check applies to each.
 */
#include "kept_files.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "file_record.h"
#include "rules/path_text.h"

namespace kavrel::msi {
namespace {

constexpr const char* kKeptEntry = "Kept";
constexpr std::string_view kKeptInfix = ".kavrel-";

bool SamePath(const std::string& first, const std::string& second) {
    return installer::ComparablePath(first) == installer::ComparablePath(second);
}

// copy is original + ".kavrel-" + a number that KeptName gives: from 1, with no leading zero,
// and no larger than its int counts.
bool IsKeptNameOf(std::string_view copy, std::string_view original) {
    // A copy no longer than the name and the infix has no number; past this line number holds at
    // least one character, which front() below needs.
    if (original.empty() || copy.size() <= original.size() + kKeptInfix.size()) return false;
    if (copy.substr(0, original.size()) != original) return false;
    if (copy.substr(original.size(), kKeptInfix.size()) != kKeptInfix) return false;
    std::string_view number = copy.substr(original.size() + kKeptInfix.size());
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The digit test also stops a minus sign, which from_chars would take. For "main.pl",
    // "main.pl.kavrel-12" passes, while "main.pl.kavrel-012" and "main.pl.kavrel--1" do not.
    if (number.front() == '0' || !std::all_of(number.begin(), number.end(), digit)) return false;
    int value = 0;
    std::from_chars_result read = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits alone can still be too large: 99999999999 does not fit an int, and from_chars reports
    // it through ec.
    return read.ec == std::errc() && read.ptr == number.data() + number.size();
}

std::optional<KeptFile> PairOf(std::string_view line) {
    // The first tab splits the line. A second one would stay in the copy, where IsKeptNameOf
    // refuses it.
    std::string_view::size_type tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    KeptFile kept{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
    if (!IsKeptNameOf(kept.copy, kept.original)) return std::nullopt;
    return kept;
}

}  // namespace

std::string KeptListPathOf(const std::string& programFolder) {
    return JoinPath(programFolder, "installed-kept.txt", PathStyle::Windows);
}

std::vector<KeptFile> FilesToKeep(const std::vector<std::string>& placed, const std::vector<std::string>& placedBefore,
                                  const std::function<bool(const std::string&)>& exists,
                                  const std::function<bool(const std::string&)>& taken) {
    std::vector<KeptFile> kept;
    for (const std::string& path : placed) {
        // A file that the previous installation placed is the package's own and needs no copy.
        bool before = std::any_of(placedBefore.begin(), placedBefore.end(),
                                  [&](const std::string& other) { return SamePath(path, other); });
        // A path listed twice in placed, even in another spelling that compares equal, gets one
        // copy.
        bool twice = std::any_of(kept.begin(), kept.end(),
                                 [&](const KeptFile& file) { return SamePath(path, file.original); });
        if (before || twice || !exists(path)) continue;
        kept.push_back({path, installer::KeptName(path, taken)});
    }
    return kept;
}

std::string KeptListText(const std::vector<KeptFile>& kept) {
    std::string text;
    for (const KeptFile& file : kept) text += file.original + "\t" + file.copy + "\r\n";
    return text;
}

std::vector<KeptFile> ParseKeptList(std::string_view text) {
    std::vector<KeptFile> kept;
    while (!text.empty()) {
        std::string_view::size_type end = text.find('\n');
        // Without a newline end is npos, and substr takes the rest, so an unfinished last line
        // still counts.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (std::optional<KeptFile> pair = PairOf(line)) kept.push_back(*pair);
    }
    return kept;
}

void AddKeptFiles(ActionData& data, const std::vector<KeptFile>& kept) {
    // The pairs share one entry name, so KeptFilesOf has to walk the whole data instead of looking
    // up a single value.
    for (const KeptFile& file : kept) data.emplace_back(kKeptEntry, file.original + "\t" + file.copy);
}

std::vector<KeptFile> KeptFilesOf(const ActionData& data) {
    std::vector<KeptFile> kept;
    for (const auto& [name, value] : data) {
        if (name != kKeptEntry) continue;
        if (std::optional<KeptFile> pair = PairOf(value)) kept.push_back(*pair);
    }
    return kept;
}

}  // namespace kavrel::msi
