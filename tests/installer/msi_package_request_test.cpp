// KavrelSetup.msi's judgement of its properties before anything is written: a refusal names what
// the administrator can change, the property typed on the msiexec line or the settings file's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "package_request.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using kavrel::msi::CheckPackageRequest;

std::vector<std::string> ProblemsWith(const std::map<std::string, std::string>& properties) {
    return CheckPackageRequest([&](const std::string& name) {
               auto it = properties.find(name);
               return it == properties.end() ? std::string() : it->second;
           }).problems;
}

TEST(MsiPackageRequest, RefusedSettingsNameThePropertyOrTheFileLine) {
    kavrel::test::TempDir dir;
    const std::string settings = dir / "settings.ini";
    kavrel::test::WriteFile(settings, "[Settings]\r\nInstallationDirectory = C:\\site\\cgi-bin\r\nRootDirectory =\r\n");
    const std::string sites = "C:\\site\\cgi-bin";
    struct Case {
        const char* what;
        std::map<std::string, std::string> properties;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"a missing setting, no settings file",
         {{"INSTALLATIONDIRECTORY", sites}},
         {"ROOTDIRECTORY is required (the property, or RootDirectory in the settings file SETTINGSFILE names)"}},
        {"every required setting missing, each asked for",
         {},
         {"INSTALLATIONDIRECTORY is required (the property, or InstallationDirectory in the settings file SETTINGSFILE "
          "names)",
          "ROOTDIRECTORY is required (the property, or RootDirectory in the settings file SETTINGSFILE names)"}},
        {"empty in the settings file and no property",
         {{"SETTINGSFILE", settings}},
         {"ROOTDIRECTORY is required (the property, or RootDirectory in " + settings + ")"}},
        {"a value the property gave",
         {{"INSTALLATIONDIRECTORY", sites}, {"ROOTDIRECTORY", "C:\\Ann's kavrel"}},
         {"RootDirectory (the property ROOTDIRECTORY) holds a single quote, which the scripts cannot load"}},
        {"a property over the settings file",
         {{"SETTINGSFILE", settings}, {"ROOTDIRECTORY", "C:\\data"}, {"USERNAME", std::string(100, 'u')}},
         {"UserName (the property USERNAME) is 100 bytes long; the field is 100 bytes wide and holds at most 99"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProblemsWith(c.properties), c.problems) << c.what;
    }
}

#ifdef _WIN32
// The package cannot remove old backups, as kavrel-install's --keep-backups does: with every name
// taken it refuses before Windows Installer copies anything, and says what the administrator can do.
TEST(MsiPackageRequest, EveryBackupNameTakenIsRefusedBeforeAnythingIsCopied) {
    kavrel::test::TempDir dir;
    const std::string root = dir / "kavrel";
    std::filesystem::create_directories(root);
    kavrel::test::WriteFile(root + "\\kavrel.cfg", "previous\r\n");
    for (int n = 0; n < 500; ++n) kavrel::test::WriteFile(root + "\\kavrel.cfg." + std::to_string(n), "old\r\n");
    kavrel::test::WriteFile(dir / "password.txt", "secret\r\n");
    const std::map<std::string, std::string> properties = {{"INSTALLATIONDIRECTORY", dir / "site"},
                                                           {"ROOTDIRECTORY", root},
                                                           {"PROGRAMFOLDER", dir / "programs"},
                                                           {"KavrelProductScripts", "main.pl"},
                                                           {"PASSWORDFILE", dir / "password.txt"}};

    std::vector<std::string> problems = ProblemsWith(properties);
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_NE(problems[0].find("all 500 backup names of the configuration"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("move old backups away and run the package again"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("--keep-backups"), std::string::npos) << "an option the package does not have";

    std::filesystem::remove(root + "\\kavrel.cfg.250");
    EXPECT_EQ(ProblemsWith(properties), std::vector<std::string>{}) << "one free name is room enough";
}
#endif

}  // namespace
