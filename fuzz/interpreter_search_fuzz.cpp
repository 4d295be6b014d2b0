// The launcher's interpreter search on any search path. Oracle: a plain reading of the rules
// (cut at separators outside quotes, skip empty runs, drop the quotes, stop at an empty entry, an
// over-long entry or joined path, join with a separator unless the entry ends in one), checked
// against the candidates the search offers, with a stop verdict at a chosen candidate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "interpreter_search.h"

namespace {

using kavrel::launcher::SearchEnd;
using kavrel::launcher::SearchRules;
using kavrel::launcher::Verdict;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

struct Expected {
    std::vector<std::string> candidates;
    SearchEnd end;
};

Expected ReadRules(const SearchRules& rules, const std::optional<std::string>& path, std::size_t stopAt) {
    Expected e{{std::string(rules.firstCandidate)}, SearchEnd::kStopped};
    if (stopAt == 0) return e;
    if (!path || path->empty()) return {e.candidates, SearchEnd::kNoSearchPath};

    std::vector<std::string> entries;
    std::string entry;
    std::size_t rawLength = 0;
    bool quoted = false;
    for (char c : *path) {
        if (rules.quotedRuns && c == '"') {
            quoted = !quoted;
            ++rawLength;
        } else if (c == rules.listSeparator && !quoted) {
            if (rawLength > 0) entries.push_back(entry);
            entry.clear();
            rawLength = 0;
        } else {
            entry += c;
            ++rawLength;
        }
    }
    if (rawLength > 0) entries.push_back(entry);

    for (const std::string& directory : entries) {
        if (directory.empty()) return {e.candidates, SearchEnd::kEmptyEntry};
        if (directory.size() >= rules.entryLimit) return {e.candidates, SearchEnd::kEntryTooLong};
        std::string joined = directory;
        if (rules.directoryEnds.find(joined.back()) == std::string::npos) joined += rules.directorySeparator;
        joined += rules.programName;
        if (joined.size() >= rules.joinedLimit) return {e.candidates, SearchEnd::kJoinedTooLong};
        e.candidates.push_back(joined);
        if (e.candidates.size() == stopAt + 1) return {e.candidates, SearchEnd::kStopped};
    }
    return {e.candidates, SearchEnd::kExhausted};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: which rules, and whether the variable is set; second: where to stop.
    bool windows = (data[0] & 1) != 0;
    bool unset = (data[0] & 2) != 0;
    std::size_t stopAt = data[1] % 16;
    SearchRules rules = windows ? kavrel::launcher::kWindowsRules : kavrel::launcher::PosixRules(64);
    std::optional<std::string> path;
    if (!unset) path.emplace(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> offered;
    SearchEnd end = kavrel::launcher::SearchInterpreter(
        rules, path ? std::optional<std::string_view>(*path) : std::nullopt, [&](const std::string& candidate) {
            offered.push_back(candidate);
            return offered.size() == stopAt + 1 ? Verdict::kStop : Verdict::kNotFoundGoOn;
        });

    Expected expected = ReadRules(rules, path, stopAt);
    Check(offered == expected.candidates, "the candidates differ from the rules");
    Check(end == expected.end, "the search ended for another reason");
    return 0;
}
