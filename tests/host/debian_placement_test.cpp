// Where a site's file goes in each server's Debian layout, what --enable runs and keeps, and the
// line the administrator is told.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/web_server/debian_layout.h"

namespace kavrel::host::web {
namespace {

bool Holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// One table covers the servers: each row is placed with the site name shop and checked against the
// same expectations, so a new server needs a row and not a new test. The name shop becomes
// shop.conf for Apache and Nginx but 50-shop.conf for Lighttpd, while lighty-enable-mod is still
// given the bare name.
TEST(DebianPlacement, EachServerGetsItsLayoutsFileToolsAndTest) {
    struct Case {
        WebServer server;
        bool fastcgi;
        std::string configPath;
        // A subset: these paths must be in placement.touched, which may hold more. The empty list
        // in the Nginx row therefore checks nothing.
        std::vector<std::string> touchedAmongOthers;
        // Must equal one whole element of placement.enabling, since Holds compares complete
        // strings and not parts of them.
        std::string enablingLine;
    };
    const Case cases[] = {
        {WebServer::Apache, false, "/etc/apache2/conf-available/shop.conf",
         {"/etc/apache2/conf-enabled/shop.conf", "/etc/apache2/mods-enabled/cgid.load",
          "/var/lib/apache2/conf/enabled_by_admin/shop", "/var/lib/apache2/module/disabled_by_admin/cgid"},
         "a2enmod -q env cgid && a2enconf -q shop && apache2ctl -t && systemctl reload apache2"},
        {WebServer::Apache, true, "/etc/apache2/conf-available/shop.conf",
         {"/etc/apache2/mods-enabled/proxy.load", "/etc/apache2/mods-enabled/proxy_fcgi.load"},
         "a2enmod -q env proxy_fcgi && a2enconf -q shop && apache2ctl -t && systemctl reload apache2"},
        {WebServer::Lighttpd, false, "/etc/lighttpd/conf-available/50-shop.conf",
         {"/etc/lighttpd/conf-enabled/50-shop.conf"},
         "lighty-enable-mod shop && lighttpd -tt -f /etc/lighttpd/lighttpd.conf && systemctl restart lighttpd"},
        {WebServer::Nginx, false, "/etc/nginx/snippets/shop.conf", {}, "include \"/etc/nginx/snippets/shop.conf\";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.server)) + (c.fastcgi ? " fastcgi" : ""));
        const DebianPlacement placement = PlaceOnDebian(c.server, DebianServerDirectory(c.server), "shop", c.fastcgi);
        EXPECT_EQ(placement.configPath, c.configPath);
        for (const std::string& path : c.touchedAmongOthers) EXPECT_TRUE(Holds(placement.touched, path)) << path;
        EXPECT_TRUE(Holds(placement.enabling, c.enablingLine)) << ::testing::PrintToString(placement.enabling);
        // Nothing --enable runs is looked for along PATH.
        for (const ServerCommand& command : placement.enable) EXPECT_EQ(command.argv.front().rfind("/usr/sbin/", 0), 0u);
        // rfind with start position 0 can only match at the beginning, so it returns 0 exactly
        // when the path starts with /usr/sbin/.
        EXPECT_EQ(placement.test.argv.front().rfind("/usr/sbin/", 0), 0u);
        // Compares two booleans: the refusal must be empty for Apache and Lighttpd and filled for
        // Nginx, whose enabling text is an include line and not a command.
        EXPECT_EQ(placement.enableRefusal.empty(), c.server != WebServer::Nginx);
    }
}

TEST(DebianPlacement, AnotherServerFolderIsNamedToTheToolsOrRefusedWhereTheyCannotTakeIt) {
    // The space in the folder is deliberate input: the path must stay raw in configPath and in the
    // environment pair, and be quoted only in the command line text.
    const DebianPlacement apache = PlaceOnDebian(WebServer::Apache, "/opt/my apache", "kavrel", false);
    EXPECT_EQ(apache.configPath, "/opt/my apache/conf-available/kavrel.conf");
    // Stops the test here if no command exists, because front() on an empty vector is undefined.
    ASSERT_FALSE(apache.enable.empty());
    EXPECT_EQ(apache.enable.front().environment,
              (std::vector<std::pair<std::string, std::string>>{{"APACHE_CONFDIR", "/opt/my apache"}}));
    EXPECT_EQ(CommandLineOf({apache.test}), "APACHE_CONFDIR='/opt/my apache' apache2ctl -t");
    const DebianPlacement lighttpd = PlaceOnDebian(WebServer::Lighttpd, "/opt/lighttpd", "kavrel", false);
    // A refusal has two halves that must agree: no commands to run, and a reason in enableRefusal.
    EXPECT_TRUE(lighttpd.enable.empty());
    EXPECT_NE(lighttpd.enableRefusal.find("lighty-enable-mod enables files in /etc/lighttpd only"), std::string::npos);
    EXPECT_EQ(CommandLineOf({PlaceOnDebian(WebServer::Nginx, "/opt/nginx", "kavrel", false).test}),
              "nginx -t -c /opt/nginx/nginx.conf");
}

TEST(DebianPlacement, ASiteNameIsAPlainFileName) {
    for (const char* name : {"kavrel", "shop-2", "a.b_c", "K"}) EXPECT_EQ(CheckSiteName(name), "") << name;
    // Refused are the empty name, a leading dot or dash, a slash, a space, a semicolon and bytes
    // outside ASCII; the last name ends in the two UTF-8 bytes of one accented letter.
    for (const char* name : {"", ".hidden", "-n", "../etc", "a/b", "a b", "x;rm", "caf\xc3\xa9"}) {
        EXPECT_NE(CheckSiteName(name), "") << name;
    }
    EXPECT_NE(CheckSiteName(std::string(65, 'a')), "");
}

}  // namespace
}  // namespace kavrel::host::web
