// KavrelSetup.msi's judgement of its properties before anything is written: a refusal names what
// the administrator can change, the property typed on the msiexec line or the settings file's line.
#include <gtest/gtest.h>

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

}  // namespace
