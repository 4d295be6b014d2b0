#include "interpreter_search.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace kavrel::launcher {
namespace {

bool IsWindowsMissingProgram(int error) { return IsWindowsNotFoundError(static_cast<unsigned long>(error)); }

}  // namespace

const SearchRules kWindowsRules{
    "perl.exe", ".\\perl.exe", ';', true, '\\', "\\/", 258, 260, IsWindowsMissingProgram, nullptr,
};

SearchRules PosixRules(std::size_t pathMax) {
    return SearchRules{"perl", "./perl", ':', false, '/', "/", pathMax, pathMax, IsPosixNotFoundError,
                       IsPosixAmbiguousRefusal};
}

namespace {

// Cuts the next entry out of `rest`, skipping separators in front of it. Returns false when
// only separators were left.
bool NextEntry(const SearchRules& rules, std::string_view& rest, std::string& entry) {
    const std::size_t start = rest.find_first_not_of(rules.listSeparator);
    if (start == std::string_view::npos) {
        rest = {};
        return false;
    }
    rest.remove_prefix(start);
    entry.clear();
    bool quoted = false;
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        if (rules.quotedRuns && c == '"') {
            quoted = !quoted;
        } else if (c == rules.listSeparator && !quoted) {
            break;
        } else {
            entry += c;
        }
    }
    rest.remove_prefix(i);
    return true;
}

}  // namespace

SearchEnd SearchInterpreter(const SearchRules& rules, std::optional<std::string_view> searchPath,
                            const TryCandidate& tryCandidate) {
    if (tryCandidate(std::string(rules.firstCandidate)) == Verdict::kStop) return SearchEnd::kStopped;
    if (!searchPath || searchPath->empty()) return SearchEnd::kNoSearchPath;

    std::string_view rest = *searchPath;
    std::string entry;
    while (NextEntry(rules, rest, entry)) {
        if (entry.empty()) return SearchEnd::kEmptyEntry;
        if (entry.size() >= rules.entryLimit) return SearchEnd::kEntryTooLong;
        std::string candidate = std::move(entry);
        if (rules.directoryEnds.find(candidate.back()) == std::string_view::npos) {
            candidate += rules.directorySeparator;
        }
        candidate += rules.programName;
        if (candidate.size() >= rules.joinedLimit) return SearchEnd::kJoinedTooLong;
        if (tryCandidate(candidate) == Verdict::kStop) return SearchEnd::kStopped;
        entry = std::string();
    }
    return SearchEnd::kExhausted;
}

Verdict VerdictAfterStart(const SearchRules& rules, int startError, const std::function<bool()>& entryExists) {
    if (startError == 0) return Verdict::kStop;
    if (rules.isMissingProgram(startError)) return Verdict::kNotFoundGoOn;
    // As execvp does: a folder that may not be entered holds nothing for this process. A
    // program that is there but may not be run still ends the search.
    if (rules.isAmbiguousRefusal && rules.isAmbiguousRefusal(startError) && !entryExists()) {
        return Verdict::kNotFoundGoOn;
    }
    return Verdict::kStop;
}

bool IsWindowsNotFoundError(unsigned long code) {
    // file not found, path not found, invalid drive, no more files, bad network path,
    // bad network name, bad path name, file name too long
    static constexpr std::array<unsigned long, 8> kNotFound{2, 3, 15, 18, 53, 67, 161, 206};
    return std::find(kNotFound.begin(), kNotFound.end(), code) != kNotFound.end();
}

bool IsPosixNotFoundError(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG
#ifdef ELOOP
           || error == ELOOP
#endif
        ;
}

bool IsPosixAmbiguousRefusal(int error) { return error == EACCES; }

}  // namespace kavrel::launcher
