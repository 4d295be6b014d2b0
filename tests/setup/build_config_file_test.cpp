// KaBuildConfigFile through the loaded library: files, backups, results, the in-place rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <string>

#include "core/config_builder.h"
#include "support/files.h"
#include "core/text_mode.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

class BuildConfigFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string templatePath = dir / "kavrel.tpl";
    std::string configPath = dir / "kavrel.cfg";
    InstallSettings record = SampleSettings();

    int Build() { return Library()->buildConfigFile(templatePath.c_str(), configPath.c_str(), &record); }
};

TEST_F(BuildConfigFileTest, WritesTheConfigurationAsText) {
    WriteFile(templatePath, "# settings\r\n$your_name\r\n$kavrelRoot\r\n$sm_loc\n1;\r\n");
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath),
              "# settings\r\n$your_name = 'Ann Smith';\r\n$kavrelRoot = 'C:/www/kavrel';\r\n"
              "$sm_loc = '/blat/blat.exe';\r\n1;\r\n");
    EXPECT_EQ(dir.Listing(), "kavrel.cfg kavrel.tpl") << "no backup without a previous file, no temporary file";
}

TEST_F(BuildConfigFileTest, RewritesTheRootDirectoryInTheHostsRecord) {
    WriteFile(templatePath, "$kavrelRoot\n");
    ASSERT_EQ(Build(), 0);
    EXPECT_STREQ(record.RootDirectory, "C:/www/kavrel");
    EXPECT_STREQ(record.MailerDirectory, "C:\\blat") << "the mailer directory is only read";
}

TEST_F(BuildConfigFileTest, LeavesTheRootAloneWithoutARootLine) {
    WriteFile(templatePath, "$your_name\n");
    ASSERT_EQ(Build(), 0);
    EXPECT_STREQ(record.RootDirectory, "C:\\www\\kavrel");
}

TEST_F(BuildConfigFileTest, KeepsTheOldConfigurationUnderTheLowestFreeNumber) {
    WriteFile(templatePath, "$your_name\n");
    WriteFile(configPath, "previous");
    WriteFile(configPath + ".0", "zero");
    WriteFile(configPath + ".1", "one");
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath + ".2"), "previous");
    EXPECT_EQ(ReadFile(configPath + ".0"), "zero");
    EXPECT_EQ(ReadFile(configPath + ".1"), "one");
    EXPECT_EQ(ReadFile(configPath), "$your_name = 'Ann Smith';\r\n");
    EXPECT_EQ(dir.Listing(), "kavrel.cfg kavrel.cfg.0 kavrel.cfg.1 kavrel.cfg.2 kavrel.tpl");
}

TEST_F(BuildConfigFileTest, FillsAGapInTheBackupNumbers) {
    WriteFile(templatePath, "1;\n");
    WriteFile(configPath, "previous");
    WriteFile(configPath + ".1", "one");
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath + ".0"), "previous");
    EXPECT_EQ(ReadFile(configPath + ".1"), "one");
}

TEST_F(BuildConfigFileTest, WithAllFiveHundredBackupsTakenBuildsWithoutANewOne) {
    WriteFile(templatePath, "1;\n");
    WriteFile(configPath, "previous");
    for (int n = 0; n < 500; ++n) WriteFile(configPath + "." + std::to_string(n), std::to_string(n));
    ASSERT_EQ(Build(), 0);
    EXPECT_FALSE(FileExists(configPath + ".500"));
    EXPECT_EQ(ReadFile(configPath + ".499"), "499");
    EXPECT_EQ(ReadFile(configPath), "1;\r\n");
}

TEST_F(BuildConfigFileTest, MissingTemplateFailsAndKeepsThePreviousConfiguration) {
    WriteFile(configPath, "previous");
    EXPECT_EQ(Build(), -1);
    EXPECT_EQ(ReadFile(configPath), "previous");
    EXPECT_EQ(ReadFile(configPath + ".0"), "previous") << "the backup comes first";
    EXPECT_STREQ(record.RootDirectory, "C:\\www\\kavrel");
}

TEST_F(BuildConfigFileTest, ConfigurationInAMissingFolderFails) {
    WriteFile(templatePath, "$your_name\n");
    configPath = dir / "missing/kavrel.cfg";
    EXPECT_EQ(Build(), -1);
    EXPECT_EQ(dir.Listing(), "kavrel.tpl");
}

TEST_F(BuildConfigFileTest, AConfigurationThatCannotBeReplacedFailsAndLeavesNoTemporaryFile) {
    WriteFile(templatePath, "$your_name\n");
    std::filesystem::create_directory(configPath);
    WriteFile(configPath + "/inside", "kept");
    EXPECT_EQ(Build(), -1);
    EXPECT_EQ(ReadFile(configPath + "/inside"), "kept");
    EXPECT_EQ(dir.Listing(), "kavrel.cfg kavrel.tpl");
}

TEST_F(BuildConfigFileTest, CtrlZEndsTheTemplate) {
    WriteFile(templatePath, "$your_name\r\n1;\r\n\x1A$company_name\r\n");
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath), "$your_name = 'Ann Smith';\r\n1;\r\n");
}

TEST_F(BuildConfigFileTest, FullWidthFieldsAreReadUpToTheirWidth) {
    std::memset(record.UserName, 'u', sizeof record.UserName);
    std::memset(record.Company, 'c', sizeof record.Company);
    WriteFile(templatePath, "$your_name\n$company_name\n");
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath), "$your_name = '" + std::string(100, 'u') + "';\r\n$company_name = '" +
                                        std::string(100, 'c') + "';\r\n");
}

TEST_F(BuildConfigFileTest, AReplacedConfigurationIsReplacedWhole) {
    WriteFile(templatePath, "1;\n");
    WriteFile(configPath, std::string(100000, 'x'));
    ASSERT_EQ(Build(), 0);
    EXPECT_EQ(ReadFile(configPath), "1;\r\n");
}

TEST_F(BuildConfigFileTest, ATemplateLargerThanOneReadIsBuiltWhole) {
    // CR LF pairs and variable lines fall across every boundary of the pieces it is read in.
    std::string templateBytes;
    for (int n = 0; templateBytes.size() < 3 * 1024 * 1024; ++n) {
        templateBytes += n % 7 == 0 ? "$your_name\r\n" : "my $line" + std::to_string(n) + " = 'x' x " +
                                                             std::to_string(n % 97) + ";\r\n";
    }
    WriteFile(templatePath, templateBytes);
    InstallSettings expectedRecord = SampleSettings();
    std::string expected =
        EncodeTextMode(BuildConfig(DecodeTextMode(templateBytes), ReadSettings(expectedRecord)).text);
    ASSERT_EQ(Build(), 0);
    EXPECT_TRUE(ReadFile(configPath) == expected) << "the configuration differs from the template built whole";
}

}  // namespace
}  // namespace kavrel::test
