// Any name the system takes can be written: the new content's temporary name does not grow with
// the target's.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// The longest name a folder of this system takes (NAME_MAX on POSIX); on Windows the whole path
// must also stay below MAX_PATH, which the temporary folder's own length decides.
std::string LongestName(const TempDir& dir) {
#ifdef _WIN32
    std::size_t room = 259 - dir.path().string().size() - 1;
    return std::string(room < 255 ? room : 255, 'n');
#else
    (void)dir;
    return std::string(255, 'n');
#endif
}

TEST(LongNames, EveryFileExportWritesATargetWithTheLongestNameTheSystemTakes) {
    TempDir dir;
    std::string target = dir / LongestName(dir);
    WriteFile(dir / "source.pl", "print 1;\n");
    WriteFile(dir / "template.in", "$your_name\n");
    InstallSettings record = SampleSettings();
    char header[] = "# header\n";
    char script[] = "C:\\kavrel\\main.pl";
    struct Case {
        const char* name;
        int (*write)(const std::string& target, const TempDir& dir, InstallSettings& record, char* header,
                     char* script);
    } cases[] = {
        {"KaStorePassword", [](const std::string& t, const TempDir&, InstallSettings&, char*, char*) {
             return Library()->storePassword(t.c_str(), "secret");
         }},
        {"KaInstallKavrelFile", [](const std::string& t, const TempDir& d, InstallSettings&, char* h, char*) {
             return Library()->installKavrelFile((d / "source.pl").c_str(), t.c_str(), h);
         }},
        {"KaInstallBootStrap", [](const std::string& t, const TempDir&, InstallSettings&, char*, char* s) {
             return Library()->installBootStrap(t.c_str(), s);
         }},
        {"KaBuildConfigFile", [](const std::string& t, const TempDir& d, InstallSettings& r, char*, char*) {
             return Library()->buildConfigFile((d / "template.in").c_str(), t.c_str(), &r);
         }},
        {"KaCreateInstallSummaryFile", [](const std::string& t, const TempDir&, InstallSettings& r, char*, char*) {
             return Library()->createInstallSummaryFile(t.c_str(), &r);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.write(target, dir, record, header, script), 0) << c.name;
        EXPECT_EQ(dir.Listing().find(".kavrel-new-"), std::string::npos) << c.name << ": " << dir.Listing();
    }
}

}  // namespace
}  // namespace kavrel::test
