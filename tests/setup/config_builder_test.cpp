/*
 * Pins how a configuration template becomes the built text: a line that starts with a known `$`
 * name turns into an assignment of a quoted value from the install record, and other lines are
 * copied as they are. The fixture passes its record through ReadSettings into BuildConfig, which
 * returns the text and a flag for the root line. The last test feeds ConfigBuilder by hand, with
 * Add for each piece in order and then Finish, and compares the output with BuildConfig's.
 */
#include "core/config_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/settings.h"
#include "core/text_mode.h"

namespace kavrel {
namespace {

using namespace std::string_literals;

class ConfigBuilderTest : public ::testing::Test {
protected:
    InstallSettings record = test::SampleSettings();
    // The record is read again on each call, so a test changes a field first and then builds.
    std::string Build(std::string_view templateText) { return BuildConfig(templateText, ReadSettings(record)).text; }
};

TEST_F(ConfigBuilderTest, RewritesEachVariableLine) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"$your_name\n", "$your_name = 'Ann Smith';\n"},
        {"$company_name\n", "$company_name = 'Example Ltd';\n"},
        {"$phone_number\n", "$phone_number = '+1 555 0100';\n"},
        {"$contact_email\n", "$contact_email = 'contact@example.com';\n"},
        {"$admin_email\n", "$admin_email = 'admin@example.com';\n"},
        {"$kavrelRoot\n", "$kavrelRoot = 'C:/www/kavrel';\n"},
        {"$imageURL\n", "$imageURL = 'http://example.com/images';\n"},
        {"$sm_loc\n", "$sm_loc = '/blat/blat.exe';\n"},
        {"$admin_notification_sender\n", "$admin_notification_sender = 'admin@example.com';\n"},
        {"$admin_notification_recipient\n", "$admin_notification_recipient = 'contact@example.com';\n"},
        // A prefix is enough, and the name is written as the template spells it.
        {"$admin_email_copy\n", "$admin_email_copy = 'admin@example.com';\n"},
        // Not variable lines.
        {"$other_setting\n", "$other_setting\n"},
        {" $your_name\n", " $your_name\n"},
        {"$Your_name\n", "$Your_name\n"},
        {"# $your_name\n", "# $your_name\n"},
        {"$\n", "$\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Build(c.line), c.expected) << c.line;
}

TEST_F(ConfigBuilderTest, CopiesATemplateWithoutVariablesUnchanged) {
    std::string perl = "#!/usr/bin/perl\nuse strict;\n\n1;\n";
    EXPECT_EQ(Build(perl), perl);
    EXPECT_EQ(EncodeTextMode(Build(perl)), "#!/usr/bin/perl\r\nuse strict;\r\n\r\n1;\r\n");
}

TEST_F(ConfigBuilderTest, CrLfAndLfTemplatesGiveTheSameConfiguration) {
    std::string lf = "use strict;\n$your_name\n$kavrelRoot\n1;\n";
    std::string crlf = "use strict;\r\n$your_name\r\n$kavrelRoot\r\n1;\r\n";
    EXPECT_EQ(Build(DecodeTextMode(crlf)), Build(DecodeTextMode(lf)));
}

TEST_F(ConfigBuilderTest, MailerLocationFollowsTheDirectoryAsEntered) {
    struct Case {
        const char* directory;
        const char* program;
    };
    for (Case c : {Case{"C:\\blat", "/blat/blat.exe"}, Case{"C:/blat/", "/blat/blat.exe"},
                   Case{"C:\\blat\\", "/blat//blat.exe"}, Case{"/usr/local/bin", "/usr/local/bin/blat.exe"},
                   Case{"", "blat.exe"}, Case{"/", "/blat.exe"}, Case{"\\\\mail\\tools", "//mail/tools/blat.exe"}}) {
        test::SetField(record.MailerDirectory, c.directory);
        EXPECT_EQ(Build("$sm_loc\n"), "$sm_loc = '" + std::string(c.program) + "';\n") << c.directory;
    }
}

TEST_F(ConfigBuilderTest, ReportsWhetherTheRootWasAssigned) {
    EXPECT_TRUE(BuildConfig("$kavrelRoot\n", ReadSettings(record)).assignsRoot);
    EXPECT_FALSE(BuildConfig("$your_name\n$kavrelroot\n", ReadSettings(record)).assignsRoot);
}

TEST_F(ConfigBuilderTest, QuotesAndBackslashesCannotEndTheString) {
    test::SetField(record.UserName, "O'Brien'; system('rm -rf /'); '\\");
    // Each quote and backslash gains a backslash. The value's last character is a single
    // backslash; written as two, it leaves the closing quote free to end the string.
    EXPECT_EQ(Build("$your_name\n"), "$your_name = 'O\\'Brien\\'; system(\\'rm -rf /\\'); \\'\\\\';\n");
}

TEST_F(ConfigBuilderTest, LongLinesAndValuesStayWhole) {
    std::string longName(300, 'n');
    test::SetField(record.Company, std::string(99, 'c'));
    std::string line = "$company_name" + longName + "\n";
    EXPECT_EQ(Build(line), "$company_name" + longName + " = '" + std::string(99, 'c') + "';\n");
    std::string comment = "# " + std::string(150, 'x') + "\n";
    EXPECT_EQ(Build(comment), comment);
}

TEST_F(ConfigBuilderTest, AFinalLineWithoutLineFeed) {
    // A variable line is written with a line feed even when the template had none, while a plain
    // last line stays without one.
    EXPECT_EQ(Build("1;\n$your_name"), "1;\n$your_name = 'Ann Smith';\n");
    EXPECT_EQ(Build("1;\n# end"), "1;\n# end");
}

TEST_F(ConfigBuilderTest, BinaryJunkAndNulBytesPassThrough) {
    std::string junk = "\0\x01\xff$\0your_name\n\x80\x81$your_name\r\n"s;
    // Neither `$` here opens a line: bytes 00, 01 and FF stand before the first, 80 and 81 before
    // the second.
    EXPECT_EQ(Build(junk), junk);
    EXPECT_EQ(Build("$your_name\0tail\n"s), "$your_name\0tail = 'Ann Smith';\n"s);
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// A template that arrives in pieces, split at every point, builds what the whole one does.
TEST(ConfigBuilderPieces, LinesSplitAnywhereBuildAsTheWhole) {
    InstallSettings record = test::SampleSettings();
    Settings settings = ReadSettings(record);
    const std::string templateText = "# top\n$your_name\n$kavrelRoot\nplain line\n$sm_loc";
    const BuiltConfig whole = BuildConfig(templateText, settings);
    // Every first cut is tried, with the second moving on from it in steps of three, so pieces may
    // be empty and names are cut: cuts at 20 and 23 give pieces ending in `$ka` and `vre`, with
    // `lRoot` left for the third.
    for (std::size_t first = 0; first <= templateText.size(); ++first) {
        for (std::size_t second = first; second <= templateText.size(); second += 3) {
            std::string out;
            ConfigBuilder builder(settings);
            builder.Add(std::string_view(templateText).substr(0, first), out);
            builder.Add(std::string_view(templateText).substr(first, second - first), out);
            builder.Add(std::string_view(templateText).substr(second), out);
            // The template ends in `$sm_loc` without a line feed, so the builder learns only here
            // that the name is complete.
            builder.Finish(out);
            EXPECT_EQ(out, whole.text) << first << "," << second;
            EXPECT_TRUE(builder.assignsRoot());
        }
    }
}

}  // namespace
}  // namespace kavrel
