// KaCreateInstallSummaryFile through the loaded library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// Today in UTC as the C library sees it, written as the summary writes it.
std::string UtcTodayLine() {
    // The date is read from the clock at the call, so a caller that brackets an operation has to
    // call this again afterwards.
    std::time_t now = std::time(nullptr);
    const std::tm* utc = std::gmtime(&now);
    // tm_mon counts from 0 and tm_year from 1900, hence the two corrections. Nothing is
    // zero-padded: 5 March 2024 is written as 3/5/2024.
    return "Installation Date        : " + std::to_string(utc->tm_mon + 1) + "/" + std::to_string(utc->tm_mday) +
           "/" + std::to_string(utc->tm_year + 1900) + "\r\n";
}

class SummaryFileTest : public ::testing::Test {
protected:
    // Must stay declared before summaryPath, whose initializer uses it; members are initialized in
    // declaration order.
    TempDir dir;
    std::string summaryPath = dir / "summary.txt";
    InstallSettings record = SampleSettings();

    int Create() { return Library()->createInstallSummaryFile(summaryPath.c_str(), &record); }

    // The summary's date line, checked against the UTC date around the call.
    void ExpectTodaysUtcDate() {
        // Midnight UTC may pass while the summary is being written, so the date is taken on both
        // sides of the call and either one is accepted.
        std::string before = UtcTodayLine();
        ASSERT_EQ(Create(), 0);
        std::string after = UtcTodayLine();
        std::string summary = ReadFile(summaryPath);
        bool matches = summary.find(before) != std::string::npos || summary.find(after) != std::string::npos;
        EXPECT_TRUE(matches) << summary << "expected " << before;
    }
};

TEST_F(SummaryFileTest, WritesEighteenLinesAsText) {
    ASSERT_EQ(Create(), 0);
    std::string summary = ReadFile(summaryPath);
    std::size_t crlf = 0;
    // Advancing by 2 steps over the pair just found, so no pair is counted twice.
    for (std::size_t at = 0; (at = summary.find("\r\n", at)) != std::string::npos; at += 2) ++crlf;
    EXPECT_EQ(crlf, 18u);
    EXPECT_EQ(summary.find('\n'), summary.find("\r\n") + 1) << "every line feed follows a carriage return";
    // The text ends in two CR LF pairs: one closes the e-mail line, the other is an empty last
    // line, which the count of 18 includes.
    std::string ending = "\r\nAdmin Email              : admin@example.com\r\n\r\n";
    ASSERT_GT(summary.size(), ending.size());
    EXPECT_EQ(summary.substr(summary.size() - ending.size()), ending);
    EXPECT_NE(summary.find("\r\nBase Directory           : C:\\www\r\n"), std::string::npos);
    // The listing covers the whole directory, so a leftover working file beside the summary would
    // fail here.
    EXPECT_EQ(dir.Listing(), "summary.txt");
}

TEST_F(SummaryFileTest, IsDatedWithTheUtcDate) { ExpectTodaysUtcDate(); }

#ifndef _WIN32
// Far east and far west of Greenwich, the local date differs from the UTC date for half the day
// each; between them they cover every hour.
TEST_F(SummaryFileTest, IsDatedWithTheUtcDateWhateverTheLocalZone) {
    const char* previous = std::getenv("TZ");
    // Copied because setenv below may overwrite or invalidate the string that getenv returned.
    std::string saved = previous != nullptr ? previous : "";
    // POSIX zone offsets are positive west of Greenwich, so KVR-14 is 14 hours ahead of UTC and
    // KVR+12 is 12 hours behind. The first has a different date from 10:00 UTC on, the second
    // before 12:00 UTC.
    for (const char* zone : {"KVR-14", "KVR+12"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        // A failed ASSERT in the helper returns from the helper alone, so the loop goes on and the
        // zone is still restored below.
        ExpectTodaysUtcDate();
    }
    // An unset TZ and an empty one mean different things, so the null pointer, not the empty copy,
    // decides between restoring and unsetting.
    if (previous != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}
#endif

TEST_F(SummaryFileTest, ReplacesAnExistingSummary) {
    // Longer than the new summary, so overwriting without truncation would leave a tail of this
    // filler.
    WriteFile(summaryPath, std::string(5000, 'o'));
    ASSERT_EQ(Create(), 0);
    std::string summary = ReadFile(summaryPath);
    EXPECT_EQ(summary.find("ooo"), std::string::npos) << "nothing of the old file";
    EXPECT_EQ(summary.substr(0, 62), std::string(60, '-') + "\r\n");
    EXPECT_LT(summary.size(), 1000u);
}

TEST_F(SummaryFileTest, ShowsTheRootDirectoryAsTheConfigurationBuilderLeftIt) {
    std::string templatePath = dir / "kavrel.tpl";
    WriteFile(templatePath, "$kavrelRoot\n");
    // The builder receives a pointer to the same record and rewrites its root directory in place,
    // C:\www\kavrel becoming C:/www/kavrel. The summary has to be created after it to show the
    // changed form.
    ASSERT_EQ(Library()->buildConfigFile(templatePath.c_str(), (dir / "kavrel.cfg").c_str(), &record), 0);
    ASSERT_EQ(Create(), 0);
    EXPECT_NE(ReadFile(summaryPath).find("\r\nKavrel Root Directory    : C:/www/kavrel\r\n"), std::string::npos);
}

TEST_F(SummaryFileTest, ASummaryInAMissingFolderFails) {
    summaryPath = dir / "missing/summary.txt";
    EXPECT_EQ(Create(), -1);
    EXPECT_EQ(dir.Listing(), "");
}

}  // namespace
}  // namespace kavrel::test
