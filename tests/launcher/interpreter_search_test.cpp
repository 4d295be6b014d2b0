#include "interpreter_search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "interpreter_command.h"

namespace kavrel::launcher {
namespace {

struct SearchCase {
    const char* name;
    std::optional<std::string> searchPath;
    std::vector<std::string> expectedCandidates;  // every candidate offered, in order
    SearchEnd expectedEnd;
    std::string stopAt = {};  // the candidate whose verdict is kStop; every other one is not found
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Offers the search `searchPath` and records what it tries.
std::vector<std::string> Search(const SearchRules& rules, const SearchCase& c, SearchEnd& end) {
    std::vector<std::string> tried;
    end = SearchInterpreter(rules, c.searchPath, [&](const std::string& candidate) {
        tried.push_back(candidate);
        return candidate == c.stopAt ? Verdict::kStop : Verdict::kNotFoundGoOn;
    });
    return tried;
}

class WindowsSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(WindowsSearch, OffersCandidatesInOrderAndStopsByTheRules) {
    SearchEnd end{};
    EXPECT_EQ(Search(kWindowsRules, GetParam(), end), GetParam().expectedCandidates);
    EXPECT_EQ(end, GetParam().expectedEnd);
}

const std::string kDir250 = "D:\\" + Repeat('a', 247);  // joined with "\perl.exe": 259 characters
const std::string kDir251 = kDir250 + "b";              // joined: 260

INSTANTIATE_TEST_SUITE_P(Cases, WindowsSearch, testing::Values(
    SearchCase{"EmptyEntrySkippedNoBackslashDoubled", "D:\\tools;;D:\\interp\\bin\\",
               {".\\perl.exe", "D:\\tools\\perl.exe", "D:\\interp\\bin\\perl.exe"}, SearchEnd::kExhausted},
    SearchCase{"QuotedSemicolonBelongsToTheEntry", "\"D:\\my;dir\"",
               {".\\perl.exe", "D:\\my;dir\\perl.exe"}, SearchEnd::kExhausted},
    SearchCase{"ForwardSlashEndNeedsNoBackslash", "D:/interp/bin/",
               {".\\perl.exe", "D:/interp/bin/perl.exe"}, SearchEnd::kExhausted},
    SearchCase{"WorkingDirectoryWinsOverPath", "D:\\tools", {".\\perl.exe"}, SearchEnd::kStopped,
               ".\\perl.exe"},
    SearchCase{"NoPath", std::nullopt, {".\\perl.exe"}, SearchEnd::kNoSearchPath},
    SearchCase{"EmptyPath", "", {".\\perl.exe"}, SearchEnd::kNoSearchPath},
    SearchCase{"OnlySeparators", ";;;", {".\\perl.exe"}, SearchEnd::kExhausted},
    SearchCase{"LeadingAndTrailingSeparators", ";;D:\\a;", {".\\perl.exe", "D:\\a\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"StopVerdictEndsTheSearch", "D:\\a;D:\\b;D:\\c",
               {".\\perl.exe", "D:\\a\\perl.exe", "D:\\b\\perl.exe"}, SearchEnd::kStopped, "D:\\b\\perl.exe"},
    SearchCase{"QuotesOnlyIsAnEmptyEntryAndEndsTheSearch", "D:\\a;\"\";D:\\b",
               {".\\perl.exe", "D:\\a\\perl.exe"}, SearchEnd::kEmptyEntry},
    SearchCase{"QuotedRunInsideAnEntry", "D:\\pro\"gram fi\"les", {".\\perl.exe", "D:\\program files\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"UnclosedQuoteRunsToTheEnd", "D:\\a;\"D:\\b;c", {".\\perl.exe", "D:\\a\\perl.exe", "D:\\b;c\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"SpacesAreKept", " D:\\a ", {".\\perl.exe", " D:\\a \\perl.exe"}, SearchEnd::kExhausted},
    SearchCase{"JoinedPathOf259IsTried", kDir250 + ";D:\\b", {".\\perl.exe", kDir250 + "\\perl.exe", "D:\\b\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"JoinedPathOf260EndsTheSearch", kDir251 + ";D:\\b", {".\\perl.exe"}, SearchEnd::kJoinedTooLong},
    SearchCase{"TrailingBackslashCountsOnce", kDir250 + "\\", {".\\perl.exe", kDir250 + "\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"LengthCountsWithoutQuotes", "\"" + kDir250 + "\"", {".\\perl.exe", kDir250 + "\\perl.exe"},
               SearchEnd::kExhausted},
    SearchCase{"EntryOf258EndsTheSearch", "D:\\a;" + Repeat('x', 258) + ";D:\\b", {".\\perl.exe", "D:\\a\\perl.exe"},
               SearchEnd::kEntryTooLong},
    SearchCase{"EntryOf257IsJoinedAndTooLong", Repeat('x', 256) + "\\", {".\\perl.exe"}, SearchEnd::kJoinedTooLong}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

class PosixSearch : public testing::TestWithParam<SearchCase> {};

constexpr std::size_t kPathMax = 64;  // small, so that the cases stay readable

TEST_P(PosixSearch, OffersCandidatesInOrderAndStopsByTheRules) {
    SearchEnd end{};
    EXPECT_EQ(Search(PosixRules(kPathMax), GetParam(), end), GetParam().expectedCandidates);
    EXPECT_EQ(end, GetParam().expectedEnd);
}

const std::string kPosixDir59 = "/" + Repeat('p', 58);  // joined with "/perl": 64 characters

INSTANTIATE_TEST_SUITE_P(Cases, PosixSearch, testing::Values(
    SearchCase{"InOrder", "/usr/local/bin:/usr/bin", {"./perl", "/usr/local/bin/perl", "/usr/bin/perl"},
               SearchEnd::kExhausted},
    SearchCase{"EmptyEntriesSkipped", "::/bin::/usr/bin/", {"./perl", "/bin/perl", "/usr/bin/perl"},
               SearchEnd::kExhausted},
    SearchCase{"QuotesAndBackslashesAreOrdinary", "\"/a:b\":/c\\", {"./perl", "\"/a/perl", "b\"/perl", "/c\\/perl"},
               SearchEnd::kExhausted},
    SearchCase{"WorkingDirectoryWinsOverPath", "/usr/bin", {"./perl"}, SearchEnd::kStopped, "./perl"},
    SearchCase{"NoPath", std::nullopt, {"./perl"}, SearchEnd::kNoSearchPath},
    SearchCase{"StopVerdictEndsTheSearch", "/a:/b:/c", {"./perl", "/a/perl"}, SearchEnd::kStopped, "/a/perl"},
    SearchCase{"JoinedPathBelowPathMaxIsTried", kPosixDir59.substr(1) + ":/b",
               {"./perl", kPosixDir59.substr(1) + "/perl", "/b/perl"}, SearchEnd::kExhausted},
    SearchCase{"JoinedPathOfPathMaxEndsTheSearch", "/a:" + kPosixDir59 + ":/b", {"./perl", "/a/perl"},
               SearchEnd::kJoinedTooLong},
    SearchCase{"EntryOfPathMaxEndsTheSearch", "/" + Repeat('e', kPathMax - 1) + ":/b", {"./perl"},
               SearchEnd::kEntryTooLong}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(WindowsNotFoundErrors, OnlyTheMissingProgramCodesGoOn) {
    for (unsigned long code : {2ul, 3ul, 15ul, 18ul, 53ul, 67ul, 161ul, 206ul}) {
        EXPECT_TRUE(IsWindowsNotFoundError(code)) << code;
    }
    // success, invalid function, access denied, invalid handle, invalid parameter, invalid name,
    // not a valid program, wrong machine type
    for (unsigned long code : {0ul, 1ul, 5ul, 6ul, 87ul, 123ul, 193ul, 216ul}) {
        EXPECT_FALSE(IsWindowsNotFoundError(code)) << code;
    }
}

// One failed start: go on or stop, and whether the candidate had to be looked at to say which.
struct StartCase {
    const char* name;
    bool windows;
    int error;
    bool entryExists;
    Verdict expected;
    bool looksAtEntry;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class AfterStart : public testing::TestWithParam<StartCase> {};

TEST_P(AfterStart, GoesOnOnlyWhereNothingCouldBeStarted) {
    const StartCase& c = GetParam();
    bool looked = false;
    const Verdict verdict =
        VerdictAfterStart(c.windows ? kWindowsRules : PosixRules(kPathMax), c.error, [&] {
            looked = true;
            return c.entryExists;
        });
    EXPECT_EQ(verdict, c.expected);
    EXPECT_EQ(looked, c.looksAtEntry);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterStart, testing::Values(
    StartCase{"WindowsStarted", true, 0, true, Verdict::kStop, false},
    StartCase{"WindowsFileNotFound", true, 2, false, Verdict::kNotFoundGoOn, false},
    StartCase{"WindowsAccessDeniedEndsTheSearch", true, 5, false, Verdict::kStop, false},
    StartCase{"PosixStarted", false, 0, true, Verdict::kStop, false},
    StartCase{"PosixNoSuchFile", false, ENOENT, false, Verdict::kNotFoundGoOn, false},
    StartCase{"PosixFolderThatMayNotBeEntered", false, EACCES, false, Verdict::kNotFoundGoOn, true},
    StartCase{"PosixProgramThatMayNotBeRun", false, EACCES, true, Verdict::kStop, true},
    StartCase{"PosixNoValidProgram", false, ENOEXEC, true, Verdict::kStop, false},
    StartCase{"PosixOperationNotPermitted", false, EPERM, true, Verdict::kStop, false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(InterpreterCommandLine, IsTheBareNameASpaceAndTheScript) {
    EXPECT_EQ(InterpreterCommandLine(kWindowsRules.programName), "perl.exe KavrelB.pl");
}

}  // namespace
}  // namespace kavrel::launcher
