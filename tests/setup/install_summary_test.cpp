// The installation summary's lines, and the UTC date it is stamped with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rules/civil_date.h"
#include "core/install_summary.h"
#include "support/settings.h"

namespace kavrel {
namespace {

using test::SampleSettings;

// A fixed date keeps the expected text independent of the clock; the values are year, month, day.
constexpr CivilDate k5March1996{1996, 3, 5};

TEST(InstallSummary, ListsTheSettingsInItsOwnOrder) {
    InstallSettings record = SampleSettings();
    // Unlike the configuration's values, the directories are listed as entered, drive and
    // backslashes included.
    EXPECT_EQ(InstallSummary(ReadSettings(record), k5March1996),
              "------------------------------------------------------------\n"
              "-------------- Kavrel Installation Summary -------------\n"
              "------------------------------------------------------------\n"
              "\n"
              "Installation Date        : 3/5/1996\n"
              "Base Directory           : C:\\www\n"
              "Installation Directory   : C:\\www\\cgi-bin\n"
              "Image URL                : http://example.com/images\n"
              "Kavrel Root Directory    : C:\\www\\kavrel\n"
              "BLAT (mail utility dir)  : C:\\blat\n"
              "SMTP Server Address      : smtp.example.com\n"
              "\n"
              "User Name                : Ann Smith\n"
              "Company                  : Example Ltd\n"
              "Phone                    : +1 555 0100\n"
              "Contact Email            : contact@example.com\n"
              "Admin Email              : admin@example.com\n"
              "\n");
}

TEST(InstallSummary, AnEmptyRecordStillGivesEighteenLines) {
    // Value-initialisation zeroes the record, so each field reads as empty, yet its label line
    // stays: three heading lines, a blank one, seven from the date to the server, a blank one,
    // five for the person and a final blank one make 18.
    InstallSettings record{};
    std::string summary = InstallSummary(ReadSettings(record), k5March1996);
    int lines = 0;
    for (char c : summary) lines += c == '\n';
    EXPECT_EQ(lines, 18);
    EXPECT_NE(summary.find("\nBase Directory           : \nInstallation Directory   : \n"), std::string::npos);
    EXPECT_NE(summary.find("\nAdmin Email              : \n\n"), std::string::npos);
}

TEST(InstallSummary, FullWidthFieldsEndAtTheirWidth) {
    InstallSettings record = SampleSettings();
    // The fills leave no NUL in these fields, so each value can only end at its width: 150, 50 and
    // 100 characters.
    std::memset(record.ImageUrl, 'i', sizeof record.ImageUrl);
    std::memset(record.Phone, 'p', sizeof record.Phone);
    std::memset(record.AdminEmail, 'a', sizeof record.AdminEmail);
    std::memset(record.HostField2, '#', sizeof record.HostField2);  // directly after AdminEmail
    std::string summary = InstallSummary(ReadSettings(record), k5March1996);
    EXPECT_NE(summary.find("Image URL                : " + std::string(150, 'i') + "\n"), std::string::npos);
    EXPECT_NE(summary.find("Phone                    : " + std::string(50, 'p') + "\n"), std::string::npos);
    EXPECT_NE(summary.find("Admin Email              : " + std::string(100, 'a') + "\n\n"), std::string::npos);
    // The rest of the summary holds no #, so a single one would mean that reading ran on past
    // AdminEmail.
    EXPECT_EQ(summary.find('#'), std::string::npos) << "nothing of the host's fields";
}

TEST(InstallSummary, WritesTheDateAsMonthDayYearWithoutLeadingZeros) {
    // The year is written in full, so 10000 takes five digits rather than being cut to four.
    const struct {
        CivilDate date;
        const char* line;
    } cases[] = {
        {{1996, 3, 5}, "Installation Date        : 3/5/1996\n"},
        {{2000, 12, 31}, "Installation Date        : 12/31/2000\n"},
        {{2024, 1, 9}, "Installation Date        : 1/9/2024\n"},
        {{10000, 10, 10}, "Installation Date        : 10/10/10000\n"},
    };
    InstallSettings record{};
    for (const auto& c : cases) {
        EXPECT_NE(InstallSummary(ReadSettings(record), c.date).find(c.line), std::string::npos) << c.line;
    }
}

// A day is 86400 seconds: 825984000 is 9560 whole days, so 5 March 1996 lasts from there to
// 826070399, and the next second opens day 9561. Moments before 1970 must round down to the
// earlier day: -1 divided by 86400 truncates to day 0, 1 January 1970, but belongs to day -1, 31
// December 1969.
TEST(UtcDateOf, GivesTheUtcDayOfAMomentRightUpToMidnight) {
    const struct {
        // 64 bits are needed at both ends: 2147483648 is one more than a signed 32-bit count can
        // hold, and -2208988800 lies below its minimum.
        std::int64_t seconds;
        CivilDate date;
    } cases[] = {
        {825984000, {1996, 3, 5}},   // 1996-03-05 00:00:00
        {826070399, {1996, 3, 5}},   // 1996-03-05 23:59:59
        {826070400, {1996, 3, 6}},   // 1996-03-06 00:00:00
        {825595200, {1996, 2, 29}},  // leap day
        {951868799, {2000, 2, 29}},  // leap day of a 400-year leap year
        {951868800, {2000, 3, 1}},
        {4107542399, {2100, 2, 28}},  // 2100 is no leap year
        {4107542400, {2100, 3, 1}},
        {946684799, {1999, 12, 31}},
        {0, {1970, 1, 1}},
        {-1, {1969, 12, 31}},
        {-2208988800, {1900, 1, 1}},
        {2147483648, {2038, 1, 19}},  // past 32-bit seconds
    };
    for (const auto& c : cases) {
        CivilDate date = UtcDateOf(c.seconds);
        EXPECT_TRUE(date == c.date) << c.seconds << " gave " << date.year << "-" << date.month << "-" << date.day;
    }
}

}  // namespace
}  // namespace kavrel
