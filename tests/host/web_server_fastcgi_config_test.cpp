// The FastCGI variants of the web servers' configuration files: what each says, what none may
// be asked to say, and what the installation plan places for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/install_plan.h"
#include "web_server/web_install.h"
#include "core/web_server/web_server_config.h"

namespace kavrel::host::web {
namespace {

// Checks the generated FastCGI settings, the lines that enable them and the resulting plan against
// literal text. Most tests take the site built here, change a copy where needed, and pass it to
// ConfigFor or EnablingFor. The servers split in two groups: lighttpd and IIS carry the launcher's
// command in their own configuration, while nginx and Apache only connect to the socket, so their
// enabling lines must give the command that listens on it. The last test goes through
// PlanWebServer instead, with a plan that names folders but no scripts.
WebSite FastcgiSite() {
    WebSite site;
    // There are quotes but no blank in this folder, because lighttpd refuses a blank in its
    // FastCGI command line and the shared site has to suit all three socket-based servers.
    site.installationDirectory = "/srv/my\"site\"/cgi-bin";
    site.rootDirectory = "/srv/my\"site\"/data";
    site.launcher = "/usr/bin/kavrelrun";
    site.configPath = "/srv/my\"site\"/data/kavrel.conf";
    site.fastcgi = true;
    site.fastcgiSocket = "/run/kavrel/k.socket";
    return site;
}

TEST(WebServerFastcgiConfig, SaysWhatTheSiteNeedsInEachServersOwnQuoting) {
    struct Case {
        WebServer server;
        std::vector<std::string> lines;  // each in the file as it stands
        // Traces of the plain CGI variant that must not remain, such as fcgiwrap for nginx or
        // ScriptAlias for Apache.
        std::vector<std::string> absent;
    };
    // Here nginx passes kavrel.cgi as the script file, not the kavrelrun link of the CGI variant.
    // Apache exposes the named group of LocationMatch as the variable MATCH_KAVRELPATHINFO, from
    // which PATH_INFO is set: a request for /kavrel/kavrel.cgi/a/b captures /a/b.
    const Case cases[] = {
        {WebServer::Lighttpd,
         {"server.modules += (\"mod_access\", \"mod_alias\", \"mod_fastcgi\", \"mod_setenv\")\n",
          "        fastcgi.server = (\".cgi\" => ((\n            \"socket\" => \"/run/kavrel/k.socket\",\n"
          "            \"bin-path\" => \"/usr/bin/kavrelrun --fastcgi --directory /srv/my\\\"site\\\"/cgi-bin\",\n"
          "            \"bin-environment\" => (\"PATH\" => \"/usr/local/bin:/usr/bin:/bin\"),\n",
          "        alias.url = (\"/kavrel/kavrel.cgi\" => \"/srv/my\\\"site\\\"/cgi-bin/kavrel.cgi\")\n"},
         {"cgi.assign", "mod_cgi"}},
        {WebServer::Nginx,
         {"        fastcgi_pass \"unix:/run/kavrel/k.socket\";\n",
          "        fastcgi_param SCRIPT_FILENAME \"/srv/my\\\"site\\\"/cgi-bin/kavrel.cgi\";\n",
          "        fastcgi_split_path_info ^(/kavrel/kavrel\\.cgi)(/.*)$;\n",
          "        fastcgi_param PATH_INFO $fastcgi_path_info;\n", "location ^~ /kavrel/ {\n    deny all;\n"},
         {"fcgiwrap"}},
        {WebServer::Apache,
         {"<LocationMatch \"^/kavrel/kavrel\\.cgi(?<kavrelpathinfo>/.*)?$\">\n"
          "    SetHandler \"proxy:unix:/run/kavrel/k.socket|fcgi://localhost/\"\n"
          "    ProxyFCGISetEnvIf true SCRIPT_NAME \"/kavrel/kavrel.cgi\"\n",
          "    ProxyFCGISetEnvIf true PATH_INFO \"%{reqenv:MATCH_KAVRELPATHINFO}\"\n",
          "<Directory \"/srv/my\\\"site\\\"/cgi-bin\">\n    AllowOverride None\n    Require all denied\n",
          "<Directory \"/srv/my\\\"site\\\"/data\">\n    AllowOverride None\n    Require all denied\n",
          "<IfModule !proxy_fcgi_module>\n"},
         {"ScriptAlias", "cgi-script", "ExecCGI"}},
    };
    for (const Case& c : cases) {
        const WebConfig config = ConfigFor(c.server, FastcgiSite());
        ASSERT_EQ(config.error, "") << NameOf(c.server);
        for (const std::string& line : c.lines) EXPECT_NE(config.text.find(line), std::string::npos) << line << config.text;
        // The word may not occur anywhere in the text, so even a remark in the generated file that
        // mentions it would fail here.
        for (const std::string& word : c.absent) EXPECT_EQ(config.text.find(word), std::string::npos) << word;
    }
}

// IIS joins program and arguments with | in scriptProcessor and finds the process pool registered
// under the same pair, so the two must agree. Only the escaping differs: &quot; in the XML, a
// backslash and quote on the command line. No socket is set, as none appears in either.
TEST(WebServerFastcgiConfig, IisMapsTheEntryToTheFastcgiApplicationThatItsEnablingLinesRegister) {
    WebSite site;
    site.installationDirectory = "C:\\Kavrel Site (x86)\\cgi-bin";
    site.rootDirectory = "C:\\Kavrel Site (x86)\\data";
    site.launcher = "C:\\Program Files\\Kavrel\\kavrelrun.exe";
    site.configPath = "C:\\Kavrel Site (x86)\\cgi-bin\\web.config";
    site.fastcgi = true;
    const WebConfig config = ConfigFor(WebServer::Iis, site);
    ASSERT_EQ(config.error, "");
    EXPECT_NE(config.text.find("<add name=\"Kavrel\" path=\"kavrel.cgi\" verb=\"*\" modules=\"FastCgiModule\" "
                               "scriptProcessor=\"C:\\Program Files\\Kavrel\\kavrelrun.exe|--fastcgi --directory "
                               "&quot;C:\\Kavrel Site (x86)\\cgi-bin&quot;\" resourceType=\"File\" "
                               "requireAccess=\"Script\" />"),
              std::string::npos)
        << config.text;
    // The opening quote is part of the search on purpose: without it, CgiModule would be found
    // inside "FastCgiModule" and the check would fail on a correct file.
    EXPECT_EQ(config.text.find("\"CgiModule\""), std::string::npos);
    EXPECT_NE(config.text.find("<add fileExtension=\".pwd\" allowed=\"false\" />"), std::string::npos);
    const std::vector<std::string> lines = EnablingFor(WebServer::Iis, site);
    const std::string registration =
        "%windir%\\system32\\inetsrv\\appcmd.exe set config /section:system.webServer/fastCgi "
        "/+\"[fullPath='C:\\Program Files\\Kavrel\\kavrelrun.exe',arguments='--fastcgi --directory "
        "\\\"C:\\Kavrel Site (x86)\\cgi-bin\\\"']\"";
    // Here a whole line must be equal, unlike the substring search used on the configuration text.
    EXPECT_NE(std::find(lines.begin(), lines.end(), registration), lines.end()) << lines[2];
}

// The command is meant for a shell, so the folder stands in single quotes and its apostrophe is
// written by closing the quotes, adding an escaped one and opening them again: it's becomes
// 'it'\''s'. The blank is harmless inside those quotes.
TEST(WebServerFastcgiConfig, TheEnablingLinesNameTheCommandToStartWhereTheServerDoesNotStartIt) {
    WebSite site = FastcgiSite();
    site.installationDirectory = "/srv/it's here/cgi-bin";
    const std::string command =
        "/usr/bin/kavrelrun --fastcgi --listen unix:/run/kavrel/k.socket --directory '/srv/it'\\''s here/cgi-bin'";
    for (WebServer server : {WebServer::Nginx, WebServer::Apache}) {
        const std::vector<std::string> lines = EnablingFor(server, site);
        EXPECT_NE(std::find(lines.begin(), lines.end(), command), lines.end()) << NameOf(server);
    }
    // Takes the unchanged site, since the folder above holds a blank that lighttpd's command line
    // cannot carry.
    for (const std::string& line : EnablingFor(WebServer::Lighttpd, FastcgiSite())) {
        EXPECT_EQ(line.find("--listen"), std::string::npos) << line;  // lighttpd starts it
    }
}

TEST(WebServerFastcgiConfig, WhatAServerCannotSaySafelyIsRefused) {
    struct Case {
        const char* what;
        WebServer server;
        // A plain function pointer is enough because the lambdas capture nothing; one that
        // captured a variable would not convert.
        void (*change)(WebSite&);
        const char* error;
    };
    const Case cases[] = {
        {"blank in lighttpd's command line", WebServer::Lighttpd,
         [](WebSite& s) { s.installationDirectory = "/srv/my site/cgi-bin"; },
         "/srv/my site/cgi-bin holds a blank, which lighttpd's FastCGI command line cannot hold (for lighttpd)"},
        {"relative socket", WebServer::Nginx, [](WebSite& s) { s.fastcgiSocket = "run/k.socket"; },
         "--fastcgi-socket run/k.socket is not an absolute path (for nginx)"},
        {"$ in nginx's socket", WebServer::Nginx, [](WebSite& s) { s.fastcgiSocket = "/run/$x.socket"; },
         "--fastcgi-socket /run/$x.socket holds the character $, which the web server's configuration cannot hold "
         "safely (for nginx)"},
        {"| in Apache's socket", WebServer::Apache, [](WebSite& s) { s.fastcgiSocket = "/run/a|b"; },
         "--fastcgi-socket /run/a|b holds the character |, which the web server's configuration cannot hold safely "
         "(for Apache httpd)"},
        {"% in an Apache path", WebServer::Apache, [](WebSite& s) { s.installationDirectory = "/srv/100%/cgi-bin"; },
         "InstallationDirectory /srv/100%/cgi-bin holds the character %, which the web server's configuration cannot "
         "hold safely (for Apache httpd)"},
    };
    for (const Case& c : cases) {
        WebSite site = FastcgiSite();
        c.change(site);
        const WebConfig config = ConfigFor(c.server, site);
        // The whole message is compared, so any change to its wording has to be made in the table
        // too.
        EXPECT_EQ(config.error, c.error) << c.what;
        EXPECT_EQ(config.text, "") << c.what;
    }
}

TEST(WebServerFastcgiConfig, NginxAndApacheNeedNeitherTheLinkNorTheEntryFile) {
    // The plan is filled by hand with its two folders only, so no kavrel.cgi is among its scripts.
    InstallPlan plan;
    plan.installationDirectory = "/srv/site/cgi-bin";
    plan.rootDirectory = "/srv/site/data";
    for (WebServer server : {WebServer::Nginx, WebServer::Apache}) {
        WebServerRequest request;
        request.server = server;
        request.fastcgi = true;
        const PlannedWebServer planned = PlanWebServer(request, plan, "/usr/bin/kavrelrun", PathStyle::Posix, "/", false);
        EXPECT_EQ(planned.problem, "") << NameOf(server);
        // In the CGI variant both servers get a kavrelrun link in the installation folder; with
        // FastCGI they talk to a socket, and no link may be planned.
        EXPECT_EQ(planned.files.linkPath, "") << NameOf(server);
    }
    // lighttpd still maps the entry file, which the product must place.
    WebServerRequest lighttpd;
    lighttpd.server = WebServer::Lighttpd;
    lighttpd.fastcgi = true;
    // The same plan that suits the other two must be refused here; the test asks only for some
    // problem, not for its wording.
    EXPECT_NE(PlanWebServer(lighttpd, plan, "/usr/bin/kavrelrun", PathStyle::Posix, "/", false).problem, "");
}

}  // namespace
}  // namespace kavrel::host::web
