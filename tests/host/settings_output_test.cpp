// Where --write-settings may put the settings: never over a file the installation writes or the
// product it comes from.
#include <gtest/gtest.h>

#include <string>

#include "core/install_plan.h"
#include "rules/path_text.h"
#include "core/setting_fields.h"
#include "settings_file_output.h"
#include "core/settings_record.h"

namespace kavrel::host {
namespace {

// Builds the sample installation that the table below is written against: the folders
// C:\www\cgi-bin and C:\Kavrel with the product in D:\product, or their POSIX counterparts.
// Changing a folder here changes what the cases must expect.
InstallPlan PlanFor(PathStyle style) {
    // The style is an argument and not the platform the tests run on, so both kinds of path are
    // checked on every host.
    bool windows = style == PathStyle::Windows;
    SettingValues values{{"InstallationDirectory", {windows ? "C:\\www\\cgi-bin" : "/srv/www/cgi-bin", "t"}},
                         {"RootDirectory", {windows ? "C:\\Kavrel" : "/srv/kavrel", "t"}}};
    FilledRecord filled = FillRecord(values, style, windows ? "C:\\" : "/");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(filled.errors.empty());
    // Each script name stands for two files, its source in the product's cgi-bin folder and its
    // copy in the installation folder, and the cases refuse both.
    return MakeInstallPlan(filled.record, windows ? "D:\\product" : "/opt/product", {"admin.pl", "main.pl"},
                           std::nullopt, style);
}

// A path is made absolute and its separators and dots are resolved before it is compared; on
// Windows case is ignored too. From C:\tmp, ..\kavrel\kavrel.cfg becomes C:\kavrel\kavrel.cfg and
// is refused under the plan's spelling, C:\Kavrel\kavrel.cfg. On POSIX KAVREL.PWD is another file
// and may be written. Of the backup names 0 and 499 are refused and 500 is free.
TEST(CheckSettingsOutput, RefusesTheInstallationsFilesAndTheProductsUnderAnySpelling) {
    struct Case {
        PathStyle style;
        // Climbing above the root stays at the root: ../../../srv/kavrel/kavrel.pwd from /tmp has
        // two steps too many and still means /srv/kavrel/kavrel.pwd.
        const char* path;
        const char* currentDirectory;
        const char* names;  // what the refusal names; empty when the path may be written
    } cases[] = {
        {PathStyle::Windows, "C:\\Kavrel\\kavrel.pwd", "C:\\", "the installation's own file C:\\Kavrel\\kavrel.pwd"},
        {PathStyle::Windows, "c:/KAVREL//Kavrel.PWD", "C:\\", "the installation's own file C:\\Kavrel\\kavrel.pwd"},
        {PathStyle::Windows, "kavrel.pwd", "C:\\kavrel\\", "the installation's own file C:\\Kavrel\\kavrel.pwd"},
        {PathStyle::Windows, "..\\kavrel\\kavrel.cfg", "C:\\tmp", "the installation's own file C:\\Kavrel\\kavrel.cfg"},
        {PathStyle::Windows, "C:\\Kavrel\\install-summary.txt", "C:\\",
         "the installation's own file C:\\Kavrel\\install-summary.txt"},
        {PathStyle::Windows, "C:\\www\\cgi-bin\\KavrelB.pl", "C:\\",
         "the installation's own file C:\\www\\cgi-bin\\KavrelB.pl"},
        {PathStyle::Windows, "C:\\WWW\\cgi-bin\\Main.pl", "C:\\", "the installation's own file C:\\www\\cgi-bin\\main.pl"},
        {PathStyle::Windows, "C:\\Kavrel\\kavrel.cfg.0", "C:\\",
         "a backup of the configuration, C:\\Kavrel\\kavrel.cfg.0"},
        {PathStyle::Windows, "C:\\Kavrel\\kavrel.cfg.499", "C:\\",
         "a backup of the configuration, C:\\Kavrel\\kavrel.cfg.499"},
        {PathStyle::Windows, "C:\\Kavrel\\", "C:\\", "the installation's folder C:\\Kavrel"},
        {PathStyle::Windows, "d:\\product\\KAVREL.CFG.IN", "C:\\", "the product's template D:\\product\\kavrel.cfg.in"},
        {PathStyle::Windows, "D:\\product\\cgi-bin\\admin.pl", "C:\\",
         "the product's script D:\\product\\cgi-bin\\admin.pl"},
        {PathStyle::Windows, "C:\\Kavrel\\NUL", "C:\\",
         "a file Windows would not write under that name (the name \"NUL\" is a Windows device name, for which "
         "Windows opens the device, never a folder or file)"},
        {PathStyle::Windows, "settings.ini:x", "C:\\tmp",
         "a file Windows would not write under that name (the name \"settings.ini:x\" holds a colon, which Windows "
         "takes as the start of a data stream's name (a stream of \"settings.ini\"), not as part of a name)"},
        {PathStyle::Windows, "\\\\host\\share\\x", "C:\\", ""},
        {PathStyle::Windows, "C:\\Kavrel\\kavrel.cfg.500", "C:\\", ""},
        {PathStyle::Windows, "C:\\Kavrel\\installed.ini", "C:\\", ""},
        {PathStyle::Windows, "C:\\Kavrel\\kavrel.pwd.ini", "C:\\", ""},
        {PathStyle::Windows, "", "C:\\", ""},
        {PathStyle::Posix, "/srv/kavrel/kavrel.pwd", "/", "the installation's own file /srv/kavrel/kavrel.pwd"},
        {PathStyle::Posix, "//srv//kavrel/kavrel.pwd", "/", "the installation's own file /srv/kavrel/kavrel.pwd"},
        {PathStyle::Posix, "kavrel.cfg", "/srv/kavrel", "the installation's own file /srv/kavrel/kavrel.cfg"},
        {PathStyle::Posix, "/srv/kavrel/kavrel.cfg.7", "/", "a backup of the configuration, /srv/kavrel/kavrel.cfg.7"},
        {PathStyle::Posix, "/srv/www/cgi-bin/admin.pl", "/", "the installation's own file /srv/www/cgi-bin/admin.pl"},
        {PathStyle::Posix, "/srv/www/cgi-bin/", "/", "the installation's folder /srv/www/cgi-bin"},
        {PathStyle::Posix, "/opt/product/cgi-bin/main.pl", "/", "the product's script /opt/product/cgi-bin/main.pl"},
        {PathStyle::Posix, "/opt/product/kavrel.cfg.in", "/", "the product's template /opt/product/kavrel.cfg.in"},
        {PathStyle::Posix, "./kavrel/./kavrel.pwd", "/srv", "the installation's own file /srv/kavrel/kavrel.pwd"},
        {PathStyle::Posix, "/srv/www/../../srv/kavrel/kavrel.pwd", "/", "the installation's own file /srv/kavrel/kavrel.pwd"},
        {PathStyle::Posix, "../../../srv/kavrel/kavrel.pwd", "/tmp", "the installation's own file /srv/kavrel/kavrel.pwd"},
        {PathStyle::Posix, "/srv/kavrel/../kavrel.pwd", "/", ""},
        {PathStyle::Posix, "/srv/kavrel/KAVREL.PWD", "/", ""},
        {PathStyle::Posix, "/srv/kavrel/site.ini", "/", ""},
        {PathStyle::Posix, "kavrel.pwd", "/home/ann", ""},
        {PathStyle::Posix, "/srv/NUL", "/", ""},
    };
    for (const Case& c : cases) {
        std::string refusal = CheckSettingsOutput(c.path, PlanFor(c.style), c.style, c.currentDirectory);
        // An empty refusal means the path may be written. Otherwise the message quotes the path as
        // it was typed, not as it was resolved, so that users recognise their own option.
        std::string expected = *c.names == '\0' ? std::string()
                                                : "--write-settings " + std::string(c.path) + " names " + c.names +
                                                      "; choose another file for the settings";
        // The directory belongs in the failure text because the path alone does not tell which
        // case failed: kavrel.pwd occurs with two of them.
        EXPECT_EQ(refusal, expected) << c.path << " from " << c.currentDirectory;
    }
}

}  // namespace
}  // namespace kavrel::host
