// What kavrel-install lists for an uninstaller: every file it placed and every folder it made,
// innermost first, and never the site's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_list_output.h"
#include "core/install_plan.h"
#include "rules/path_text.h"
#include "core/setting_fields.h"
#include "core/settings_record.h"

namespace kavrel::host {
namespace {

TEST(FileListText, ListsThePlacedFilesThenTheMadeFoldersInnermostFirst) {
    struct Case {
        PathStyle style;
        const char* installation;
        const char* root;
        std::vector<std::string> made;  // outermost first, as CheckDisk finds them
        const char* webConfig;          // with the launcher's link beside the scripts; or none
        const char* expected;
    } cases[] = {
        {PathStyle::Windows, "C:\\www\\cgi-bin", "C:\\Kavrel", {"C:\\www", "C:\\www\\cgi-bin", "C:\\Kavrel"}, nullptr,
         "file C:\\www\\cgi-bin\\admin.pl\nfile C:\\www\\cgi-bin\\main.pl\nfile C:\\www\\cgi-bin\\KavrelB.pl\n"
         "file C:\\Kavrel\\install-summary.txt\nfolder C:\\Kavrel\nfolder C:\\www\\cgi-bin\nfolder C:\\www\n"},
        // Folders that were there are not the run's, and stay.
        {PathStyle::Windows, "D:/site/cgi-bin/", "D:\\data", {}, nullptr,
         "file D:/site/cgi-bin/admin.pl\nfile D:/site/cgi-bin/main.pl\nfile D:/site/cgi-bin/KavrelB.pl\n"
         "file D:\\data\\install-summary.txt\n"},
        {PathStyle::Posix, "/srv/www/cgi-bin", "/srv/kavrel", {"/srv/kavrel"}, "/srv/kavrel/kavrel-apache.conf",
         "file /srv/www/cgi-bin/admin.pl\nfile /srv/www/cgi-bin/main.pl\nfile /srv/www/cgi-bin/KavrelB.pl\n"
         "file /srv/kavrel/install-summary.txt\nfile /srv/kavrel/kavrel-apache.conf\nfile /srv/www/cgi-bin/kavrelrun\n"
         "folder /srv/kavrel\n"},
    };
    for (const Case& c : cases) {
        SettingValues values{{"InstallationDirectory", {c.installation, "t"}}, {"RootDirectory", {c.root, "t"}}};
        FilledRecord filled = FillRecord(values, c.style, c.style == PathStyle::Windows ? "C:\\" : "/");
        ASSERT_TRUE(filled.errors.empty()) << c.installation;
        InstallPlan plan = MakeInstallPlan(filled.record, c.style == PathStyle::Windows ? "E:\\product" : "/opt/product",
                                           {"admin.pl", "main.pl"}, std::nullopt, c.style);
        plan.foldersToMake = c.made;
        if (c.webConfig != nullptr) {
            plan.webServer.emplace();
            plan.webServer->configPath = c.webConfig;
            plan.webServer->linkPath = "/srv/www/cgi-bin/kavrelrun";
        }
        std::string text = FileListText(plan);
        EXPECT_EQ(text, c.expected) << c.installation;
        // The configuration, its backups and the password are the site's own data.
        for (const char* kept : {"kavrel.cfg", "kavrel.pwd"}) EXPECT_EQ(text.find(kept), std::string::npos) << kept;
    }
}

}  // namespace
}  // namespace kavrel::host
