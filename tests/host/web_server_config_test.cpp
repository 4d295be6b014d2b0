// The web servers' configuration files as the installer writes them: what each says for a site
// whose folders hold blanks and quotes, what none of them may be asked to say, and where the
// installation puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/install_plan.h"
#include "web_server/web_install.h"
#include "core/web_server/web_server_config.h"

namespace kavrel::host::web {
namespace {

// Feeds sample sites and installation records to the configuration generators and the install
// planner, then compares the text, errors and paths they return with literal strings. SiteFor
// gives each server a sample site in its own path style, and several tests change one field of
// such a site before they call ConfigFor or NginxConfig. The planner tests call PlanOf first,
// because PlanWebServer takes the finished plan. One of them then stores the planned files back in
// the plan, so that TargetFiles can report them. No test relies on another, since each builds its
// own sites and plans.
WebSite PosixSite() {
    WebSite site;
    // The blank and the double quotes force every generator to quote and escape: in Apache's file
    // this folder has to appear as "/srv/my \"site\"/cgi-bin".
    site.installationDirectory = "/srv/my \"site\"/cgi-bin";
    site.rootDirectory = "/srv/my \"site\"/data";
    site.launcher = "/usr/bin/kavrelrun";
    site.configPath = "/srv/my \"site\"/data/kavrel.conf";
    return site;
}

// Windows file names cannot hold a double quote, so blanks and parentheses make the paths awkward
// here. The configuration file lies in the installation folder, not the data folder as in
// PosixSite, because IIS reads web.config from the folder it governs.
WebSite WindowsSite() {
    WebSite site;
    site.installationDirectory = "C:\\Kavrel Site (x86)\\cgi-bin";
    site.rootDirectory = "C:\\Kavrel Site (x86)\\data";
    site.launcher = "C:\\Program Files\\Kavrel\\kavrelrun.exe";
    site.configPath = "C:\\Kavrel Site (x86)\\cgi-bin\\web.config";
    return site;
}

// IIS refuses a path such as /srv/cgi-bin as not absolute, so it needs the drive-letter site; with
// the POSIX one its tests would stop at the error and never reach the text.
WebSite SiteFor(WebServer server) { return server == WebServer::Iis ? WindowsSite() : PosixSite(); }

// Each expected piece is searched as a substring of the whole file, so indentation and line breaks
// inside a piece count, while the order of the pieces and whatever else the file holds go
// unchecked.
TEST(WebServerConfig, SaysWhatTheSiteNeedsInEachServersOwnQuoting) {
    struct Case {
        WebServer server;
        std::vector<std::string> lines;  // each must be in the file as it stands
    };
    // Apache and nginx run kavrelrun inside the installation folder, whereas lighttpd maps the URL
    // to kavrel.cgi there and names /usr/bin/kavrelrun as its interpreter. In nginx the outer
    // location denies everything below /kavrel/ and the nested one reopens the entry alone; ^~
    // keeps regular-expression locations outside that block from taking over its requests. IIS
    // needs quotes around a launcher path with blanks, and within an XML attribute these become
    // &quot;.
    const Case cases[] = {
        {WebServer::Apache,
         {"ScriptAlias \"/kavrel/kavrel.cgi\" \"/srv/my \\\"site\\\"/cgi-bin/kavrelrun\"\n",
          "<Directory \"/srv/my \\\"site\\\"/cgi-bin\">\n    AllowOverride None\n    Options ExecCGI FollowSymLinks\n"
          "    Require all denied\n    <Files \"kavrelrun\">\n        SetHandler cgi-script\n"
          "        SetEnv PATH \"/usr/local/bin:/usr/bin:/bin\"\n        Require all granted\n",
          "<Directory \"/srv/my \\\"site\\\"/data\">\n    AllowOverride None\n    Require all denied\n",
          "<IfModule !cgid_module>\n    <IfModule !cgi_module>\n        Error "}},
        {WebServer::Nginx,
         {"location ^~ /kavrel/ {\n    deny all;\n    location ~ ^/kavrel/kavrel\\.cgi(/|$) {\n        allow all;\n",
          "        fastcgi_split_path_info ^(/kavrel/kavrel\\.cgi)(/.*)$;\n",
          "        fastcgi_pass \"unix:/run/fcgiwrap.socket\";\n",
          "        fastcgi_param SCRIPT_FILENAME \"/srv/my \\\"site\\\"/cgi-bin/kavrelrun\";\n",
          "        fastcgi_param PATH \"/usr/local/bin:/usr/bin:/bin\";\n",
          "        fastcgi_param REQUEST_METHOD $request_method;\n", "        fastcgi_param CONTENT_LENGTH $content_length;\n",
          "        fastcgi_param QUERY_STRING $query_string;\n", "        fastcgi_param PATH_INFO $fastcgi_path_info;\n",
          "location ~ (\\.pl|\\.cfg|\\.pwd|/install-summary\\.txt|/kavrel\\.cfg\\.[0-9]+|/\\.kavrel-install\\.journal"
          "[^/]*|/kavrelrun|/kavrel\\.cgi)$ {\n    deny all;\n}\n"}},
        {WebServer::Lighttpd,
         {"server.modules += (\"mod_access\", \"mod_alias\", \"mod_cgi\", \"mod_setenv\")\n",
          "url.access-deny += (\".pl\", \".cfg\", \".pwd\", \"/install-summary.txt\", \"/kavrelrun\", \"/kavrel.cgi\")\n",
          "$HTTP[\"url\"] =~ \"/(kavrel\\.cfg\\.[0-9]+|\\.kavrel-install\\.journal[^/]*)$\" {\n"
          "    url.access-deny += (\"\")\n}\n",
          "$HTTP[\"url\"] =~ \"^/kavrel/\" {\n    url.access-deny = (\"\")\n"
          "    $HTTP[\"url\"] =~ \"^/kavrel/kavrel\\.cgi(/|$)\" {\n        url.access-deny = ()\n",
          "        alias.url = (\"/kavrel/kavrel.cgi\" => \"/srv/my \\\"site\\\"/cgi-bin/kavrel.cgi\")\n",
          "        cgi.assign = (\".cgi\" => \"/usr/bin/kavrelrun\")\n",
          "        setenv.add-environment = (\"PATH\" => \"/usr/local/bin:/usr/bin:/bin\")\n"}},
        {WebServer::Iis,
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
          "<add name=\"Kavrel\" path=\"kavrel.cgi\" verb=\"*\" modules=\"CgiModule\" "
          "scriptProcessor=\"&quot;C:\\Program Files\\Kavrel\\kavrelrun.exe&quot;\" resourceType=\"File\" "
          "requireAccess=\"Execute\" />",
          "<handlers accessPolicy=\"Read, Script, Execute\">", "<add fileExtension=\".pl\" allowed=\"false\" />",
          "<add fileExtension=\".cfg\" allowed=\"false\" />", "<add fileExtension=\".pwd\" allowed=\"false\" />",
          "<add segment=\"install-summary.txt\" />", "<add sequence=\"kavrel.cfg.\" />"}},
    };
    for (const Case& c : cases) {
        WebConfig config = ConfigFor(c.server, SiteFor(c.server));
        // A refused site comes back with empty text, so going on would only add a failure for
        // every line. The assertion leaves the whole test, and servers later in the table are then
        // not tried.
        ASSERT_EQ(config.error, "") << NameOf(c.server);
        for (const std::string& line : c.lines) {
            EXPECT_NE(config.text.find(line), std::string::npos) << NameOf(c.server) << " lacks:\n" << line
                                                                  << "\nin:\n" << config.text;
        }
    }
}

// The path goes into the rule for the folder as well as the rule for the entry, and both have to
// move together. With /shop/kavrel-2 the nginx patterns become ^~ /shop/kavrel-2/ and
// ^/shop/kavrel-2/kavrel\.cgi(/|$). IIS has no row because its URL path appears in the line that
// adds the virtual directory.
TEST(WebServerConfig, AnotherUrlPathMovesEveryRuleWithIt) {
    const struct {
        WebServer server;
        const char* line;
    } cases[] = {
        {WebServer::Apache, "ScriptAlias \"/shop/kavrel-2/kavrel.cgi\" "},
        {WebServer::Nginx, "location ~ ^/shop/kavrel-2/kavrel\\.cgi(/|$) {"},
        {WebServer::Nginx, "location ^~ /shop/kavrel-2/ {"},
        {WebServer::Lighttpd, "$HTTP[\"url\"] =~ \"^/shop/kavrel-2/\" {"},
        {WebServer::Lighttpd, "alias.url = (\"/shop/kavrel-2/kavrel.cgi\" => "},
    };
    for (const auto& c : cases) {
        WebSite site = SiteFor(c.server);
        site.urlPath = "/shop/kavrel-2";
        WebConfig config = ConfigFor(c.server, site);
        // The error is not asserted separately: a refused path would leave the text empty, and
        // this search would fail as well.
        EXPECT_NE(config.text.find(c.line), std::string::npos) << NameOf(c.server) << ": " << c.line;
    }
}

// A byte a server's syntax would read as something else, or a line break that would end the
// directive and let the rest of a folder's name become directives of its own.
TEST(WebServerConfig, RefusesWhatASiteCannotSaySafely) {
    struct Case {
        WebServer server;
        // A pointer to member lets one table aim at different string fields of the site, so a new
        // case for another field needs only a row.
        std::string WebSite::*field;
        const char* value;
        const char* reason;
    };
    // What is refused depends on the server: a backslash is an error for Apache and lighttpd but
    // the ordinary separator in an IIS path. The reason is only a part of the message, which
    // leaves the rest of the wording free to change.
    const Case cases[] = {
        {WebServer::Apache, &WebSite::installationDirectory, "/srv/a\\", "holds the character \\"},
        {WebServer::Apache, &WebSite::installationDirectory, "/srv/site*", "holds the character *"},
        {WebServer::Apache, &WebSite::rootDirectory, "/srv/[data]", "holds the character ["},
        {WebServer::Apache, &WebSite::rootDirectory, "/srv/${HOME}", "environment variable"},
        {WebServer::Apache, &WebSite::installationDirectory, "/srv/a\n</Directory>", "control character"},
        {WebServer::Apache, &WebSite::configPath, "/srv/conf?", "holds the character ?"},
        {WebServer::Nginx, &WebSite::installationDirectory, "/srv/$site", "holds the character $"},
        {WebServer::Nginx, &WebSite::fcgiwrapSocket, "/run/$x.socket", "holds the character $"},
        {WebServer::Nginx, &WebSite::fcgiwrapSocket, "run/fcgiwrap.socket", "not an absolute path"},
        {WebServer::Nginx, &WebSite::launcher, "/usr/bin/kavrel\trun", "control character"},
        {WebServer::Lighttpd, &WebSite::installationDirectory, "/srv/site\\", "holds the character \\"},
        {WebServer::Lighttpd, &WebSite::launcher, "/usr/bin/kavrelrun\r", "control character"},
        {WebServer::Lighttpd, &WebSite::installationDirectory, "srv/cgi-bin", "not an absolute path"},
        {WebServer::Iis, &WebSite::installationDirectory, "C:\\O'Brien\\cgi-bin", "holds the character '"},
        {WebServer::Iis, &WebSite::launcher, "C:\\%TEMP%\\kavrelrun.exe", "holds the character %"},
        {WebServer::Iis, &WebSite::installationDirectory, "C:\\A&B\\cgi-bin", "holds the character &"},
        {WebServer::Iis, &WebSite::installationDirectory, "/srv/cgi-bin", "not an absolute path"},
    };
    for (const Case& c : cases) {
        WebSite site = SiteFor(c.server);
        // The member access binds tighter than .*, so this reads as site.*(c.field). Only this
        // field differs from a site that the first test shows to be accepted, so the error must
        // come from the value.
        site.*c.field = c.value;
        WebConfig config = ConfigFor(c.server, site);
        EXPECT_NE(config.error.find(c.reason), std::string::npos) << NameOf(c.server) << " " << c.value << ": "
                                                                   << config.error;
        // Refusal has to leave no text at all, so that a caller who overlooks the error has no
        // half-built configuration to write.
        EXPECT_EQ(config.text, "");
    }
}

// An empty result from CheckUrlPath means the path is accepted; anything else is the complaint.
TEST(WebServerConfig, TakesOnlyPlainUrlPaths) {
    // Dots are fine within a segment, as in /a.b_c~d-e, but a segment that is only . or .. is
    // refused below.
    for (const char* good : {"/kavrel", "/shop/kavrel", "/a.b_c~d-e"}) {
        EXPECT_EQ(CheckUrlPath(good), "") << good;
    }
    // The first rows break the shape: empty, root alone, no leading slash, a trailing or doubled
    // slash, dot segments. The others hold characters that could end or alter a directive, and
    // /a%20b shows that percent escapes are not taken either.
    for (const char* bad : {"", "/", "kavrel", "/kavrel/", "//kavrel", "/a//b", "/a/../b", "/./a", "/ka vrel",
                            "/ka\"vrel", "/a;b", "/a{b}", "/a$b", "/a\nb", "/a%20b", "/a\\b"}) {
        EXPECT_NE(CheckUrlPath(bad), "") << bad;
        WebSite site = PosixSite();
        site.urlPath = bad;
        // The generator has to apply the same check itself, so that a caller who never ran
        // CheckUrlPath still gets an error instead of a file.
        EXPECT_NE(NginxConfig(site).error, "") << bad;
    }
}

// The IIS registration keeps the quotes around the launcher as part of the path, just as
// scriptProcessor in web.config does, and escapes them once more for the command line.
TEST(WebServerConfig, TheEnablingLinesNameTheFileInTheServersSyntax) {
    const struct {
        WebServer server;
        const char* line;
    } cases[] = {
        {WebServer::Apache, "Include \"/srv/my \\\"site\\\"/data/kavrel.conf\""},
        {WebServer::Nginx, "include \"/srv/my \\\"site\\\"/data/kavrel.conf\";"},
        {WebServer::Lighttpd, "include \"/srv/my \\\"site\\\"/data/kavrel.conf\""},
        {WebServer::Iis, "%windir%\\system32\\inetsrv\\appcmd.exe unlock config /section:system.webServer/handlers"},
        {WebServer::Iis, "%windir%\\system32\\inetsrv\\appcmd.exe set config /section:isapiCgiRestriction "
                         "/+\"[path='\\\"C:\\Program Files\\Kavrel\\kavrelrun.exe\\\"',description='Kavrel',"
                         "allowed='True']\""},
        {WebServer::Iis, "%windir%\\system32\\inetsrv\\appcmd.exe add vdir /app.name:\"Default Web Site/\" "
                         "/path:/kavrel /physicalPath:\"C:\\Kavrel Site (x86)\\cgi-bin\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = EnablingFor(c.server, SiteFor(c.server));
        ASSERT_GE(lines.size(), 2u);
        bool found = false;
        // The search starts at index 1, so a wanted command that stood in the first element would
        // not count. The size check above guarantees at least one line to look at.
        for (std::size_t i = 1; i < lines.size(); ++i) found = found || lines[i] == c.line;
        EXPECT_TRUE(found) << NameOf(c.server) << " lacks " << c.line;
    }
}

// Every name must lead back to its own server, and the lookup takes the exact spelling: "Apache"
// with a capital finds nothing. A server added to the enumeration has to be added to this list by
// hand.
TEST(WebServerConfig, KnowsTheServersByTheirOptionNames) {
    for (WebServer server : {WebServer::Apache, WebServer::Nginx, WebServer::Lighttpd, WebServer::Iis}) {
        EXPECT_EQ(WebServerNamed(NameOf(server)), server);
    }
    EXPECT_EQ(WebServerNamed("Apache"), std::nullopt);
    EXPECT_EQ(WebServerNamed("httpd"), std::nullopt);
}

// Fills only the two folders of the record and leaves the other settings zeroed. The scripts
// decide whether the plan places a kavrel.cgi, which some servers depend on.
InstallPlan PlanOf(PathStyle style, const std::vector<std::string>& scripts) {
    InstallSettings record{};
    const bool windows = style == PathStyle::Windows;
    // The folders are fixed-size character arrays in the record, so the copy is bounded by the
    // size of the array and always ends in a null byte.
    std::snprintf(record.InstallationDirectory, sizeof record.InstallationDirectory, "%s",
                  windows ? "C:\\Kavrel\\cgi-bin" : "/srv/kavrel/cgi-bin");
    std::snprintf(record.RootDirectory, sizeof record.RootDirectory, "%s",
                  windows ? "C:\\Kavrel\\data" : "/srv/kavrel/data");
    return MakeInstallPlan(record, windows ? "C:\\product" : "/opt/product", scripts, std::nullopt, style);
}

// The default file goes into the data folder under a name of its own for each server, except
// web.config, which goes beside the scripts. A relative path is resolved against the folder passed
// as the working directory: conf/site.conf with /home/ann gives /home/ann/conf/site.conf.
TEST(WebServerInstall, PutsEachFileWhereItsServerReadsIt) {
    struct Case {
        WebServer server;
        PathStyle style;
        const char* configPath;  // as given; empty for the default
        const char* expected;
        const char* link;
    };
    const Case cases[] = {
        {WebServer::Apache, PathStyle::Posix, "", "/srv/kavrel/data/kavrel-apache.conf", "/srv/kavrel/cgi-bin/kavrelrun"},
        {WebServer::Nginx, PathStyle::Posix, "", "/srv/kavrel/data/kavrel-nginx.conf", "/srv/kavrel/cgi-bin/kavrelrun"},
        {WebServer::Lighttpd, PathStyle::Posix, "", "/srv/kavrel/data/kavrel-lighttpd.conf", ""},
        {WebServer::Lighttpd, PathStyle::Posix, "conf/site.conf", "/home/ann/conf/site.conf", ""},
        {WebServer::Iis, PathStyle::Windows, "", "C:\\Kavrel\\cgi-bin\\web.config", ""},
    };
    for (const Case& c : cases) {
        InstallPlan plan = PlanOf(c.style, {"main.pl", "kavrel.cgi"});
        WebServerRequest request;
        request.server = c.server;
        request.configPath = c.configPath;
        // The style given here has to match the one the plan was made with, since launcher,
        // working directory and plan folders are all written in it.
        PlannedWebServer planned = PlanWebServer(request, plan, c.style == PathStyle::Windows ? "C:\\bin\\kavrelrun.exe"
                                                                                               : "/usr/bin/kavrelrun",
                                                 c.style, c.style == PathStyle::Windows ? "C:\\" : "/home/ann", false);
        ASSERT_EQ(planned.problem, "") << NameOf(c.server);
        EXPECT_EQ(planned.files.configPath, c.expected);
        EXPECT_EQ(planned.files.linkPath, c.link);
        EXPECT_NE(planned.files.configText, "");
        // The IIS file does not carry the URL path, so its launcher is looked for instead.
        EXPECT_NE(planned.files.configText.find(c.style == PathStyle::Windows ? "kavrelrun.exe" : "/kavrel/kavrel.cgi"),
                  std::string::npos);
        // The journal keeps what they replace, like every other file of the installation.
        plan.webServer = planned.files;
        std::vector<std::string> targets = plan.TargetFiles();
        // A count of exactly one catches a file that is missing from the plan as well as one
        // listed twice.
        EXPECT_EQ(std::count(targets.begin(), targets.end(), planned.files.configPath), 1);
        // An empty link means that this server runs no link, so there is no target to look for.
        if (*c.link) {
            EXPECT_EQ(std::count(targets.begin(), targets.end(), c.link), 1);
        }
    }
}

// With main.pl alone, lighttpd has no kavrel.cgi to map its URL to and must be refused, while
// Apache's ScriptAlias leads to the kavrelrun link and needs no such script.
TEST(WebServerInstall, ServersThatRunTheEntryFileNeedTheProductToHaveOne) {
    InstallPlan plan = PlanOf(PathStyle::Posix, {"main.pl"});
    for (WebServer server : {WebServer::Lighttpd, WebServer::Apache}) {
        WebServerRequest request;
        request.server = server;
        PlannedWebServer planned = PlanWebServer(request, plan, "/usr/bin/kavrelrun", PathStyle::Posix, "/", false);
        if (server == WebServer::Lighttpd) {
            EXPECT_NE(planned.problem.find("the product has no kavrel.cgi"), std::string::npos) << planned.problem;
        } else {
            EXPECT_EQ(planned.problem, "") << "Apache runs the link, not the entry file";
        }
    }
}

}  // namespace
}  // namespace kavrel::host::web
