// Where the launcher looks for the interpreter: the working directory first, then the
// directories of the search path. The search only names candidates; whoever starts them says
// after each one whether it was missing (go on) or not (stop).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::launcher {

// What trying one candidate meant for the search.
enum class Verdict {
    kNotFoundGoOn,  // nothing to start there; the next candidate follows
    kStop,          // started, or failed in a way that must not be papered over by a later one
};

// Why the search ended.
enum class SearchEnd {
    kStopped,          // a candidate's verdict was kStop
    kNoSearchPath,     // search path unset or empty
    kExhausted,        // every entry was tried and none was there
    kEmptyEntry,       // an entry that is nothing once its quotes are dropped
    kEntryTooLong,
    kJoinedTooLong,
};

// The platform's spelling of the search.
struct SearchRules {
    std::string_view programName;
    std::string_view firstCandidate;     // the program in the working directory
    char listSeparator;                  // between search path entries
    bool quotedRuns;                     // '"' quotes a run of an entry, separators included
    char directorySeparator;             // appended between entry and program name...
    std::string_view directoryEnds;      // ...unless the entry already ends in one of these
    std::size_t entryLimit;              // an entry this long or longer ends the search
    std::size_t joinedLimit;             // so does a joined path this long or longer
    bool (*isMissingProgram)(int error); // a start error after which the next candidate follows
    // A start error that says either "a folder on the way may not be searched" (nothing to
    // start there, as with isMissingProgram) or "the program there may not be run" (the search
    // ends); which one, only a look at the candidate tells. Null where no error is ambiguous.
    bool (*isAmbiguousRefusal)(int error);
};

extern const SearchRules kWindowsRules;
// pathMax is the platform's PATH_MAX.
SearchRules PosixRules(std::size_t pathMax);

using TryCandidate = std::function<Verdict(const std::string& candidate)>;

// Offers the candidates in order to `tryCandidate` until one stops the search or a rule ends it.
// `searchPath` is the search path variable's value, or nullopt when it is not set.
SearchEnd SearchInterpreter(const SearchRules& rules, std::optional<std::string_view> searchPath,
                            const TryCandidate& tryCandidate);

// What a failed start of a candidate means for the search. `entryExists` says whether a
// file-system entry of the candidate's path can be seen; it is asked only after an ambiguous
// refusal. startError 0 (started) stops the search too.
Verdict VerdictAfterStart(const SearchRules& rules, int startError, const std::function<bool()>& entryExists);

// Windows error codes that mean "no such program here": the search goes on after them.
bool IsWindowsNotFoundError(unsigned long code);
// The same for POSIX errno values.
bool IsPosixNotFoundError(int error);
// EACCES: a folder of the path may not be searched, or the file may not be run.
bool IsPosixAmbiguousRefusal(int error);

}  // namespace kavrel::launcher
