// lighttpd with mod_cgi, included at top level. lighttpd starts the program assigned to a file's
// ending in the folder of that file, so the entry is the product's kavrel.cgi in the installation
// folder with kavrelrun assigned to it; every setting of the site lives in a condition on its URL.
#include "core/installed_names.h"
#include "core/journal_names.h"
#include "core/web_server/web_server_config.h"
#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

// lighttpd reads \" inside a string as a quote and every other byte as itself: a backslash before
// the closing quote would escape it, so backslashes are refused.
constexpr std::string_view kRefused = "\\";

std::string Quoted(const std::string& text) { return DoubleQuoted(text, "\""); }

}  // namespace

WebConfig LighttpdConfig(const WebSite& site) {
    std::string problem = CheckSite(site, WebServer::Lighttpd, kRefused);
    // lighttpd splits the FastCGI program's command line at blanks, with no way to quote one.
    for (const std::string* path : {&site.launcher, &site.installationDirectory}) {
        if (problem.empty() && site.fastcgi && path->find_first_of(" \t") != std::string::npos) {
            problem = *path + " holds a blank, which lighttpd's FastCGI command line cannot hold (for lighttpd)";
        }
    }
    if (!problem.empty()) return {problem, {}};
    const std::string entryUrl = site.urlPath + "/" + kEntryName;
    const std::string entryFile = JoinPath(site.installationDirectory, kEntryName, PathStyle::Posix);
    const std::string url = RegexOfUrlPath(site.urlPath);
    std::string text;
    text += "# Kavrel for lighttpd: include this file at top level. " + entryUrl + " runs kavrelrun\n";
    text += "# in the installation folder, where " KAVREL_BOOTSTRAP_NAME
            " is; nothing else below " + site.urlPath + "/ is served, and the\n";
    text += "# installation's own files nowhere.\n";
    if (site.fastcgi) {
        text += "# lighttpd starts kavrelrun --fastcgi itself; each request still runs in a fresh process.\n";
    }
    text += std::string("server.modules += (\"mod_access\", \"mod_alias\", ") +
            (site.fastcgi ? "\"mod_fastcgi\"" : "\"mod_cgi\"") + ", \"mod_setenv\")\n";
    // Wherever the installation's folders lie below the document root.
    text += std::string("url.access-deny += (\".pl\", \".cfg\", \".pwd\", \"/") + kSummaryName + "\", \"/" +
            kLauncherLinkName + "\", \"/" + kEntryName + "\")\n";
    text += std::string("$HTTP[\"url\"] =~ \"/(") + RegexOfUrlPath(kConfigName) + "\\.[0-9]+|" +
            RegexOfUrlPath(kJournalName) + "[^/]*)$\" {\n";
    // Every site's file holds this same condition: lighttpd refuses a second plain assignment in it.
    text += "    url.access-deny += (\"\")\n";
    text += "}\n";
    text += "$HTTP[\"url\"] =~ \"^" + url + "/\" {\n";
    text += "    url.access-deny = (\"\")\n";
    text += "    $HTTP[\"url\"] =~ \"^" + url + "/" + RegexOfUrlPath(kEntryName) + "(/|$)\" {\n";
    text += "        url.access-deny = ()\n";
    text += "        alias.url = (" + Quoted(entryUrl) + " => " + Quoted(entryFile) + ")\n";
    // Appended to Debian's stock lighttpd.conf, this file loads its module after mod_staticfile,
    // which would then send the entry as a file: it never may, whatever the modules' order.
    text += "        static-file.exclude-extensions = (\".cgi\")\n";
    if (site.fastcgi) {
        text += "        fastcgi.server = (\".cgi\" => ((\n";
        text += "            \"socket\" => " + Quoted(site.fastcgiSocket) + ",\n";
        text += "            \"bin-path\" => " +
                Quoted(site.launcher + " --fastcgi --directory " + site.installationDirectory) + ",\n";
        text += "            \"bin-environment\" => (\"PATH\" => " + Quoted(kCgiSearchPath) + "),\n";
        text += "            \"max-procs\" => 1,\n";
        text += "        )))\n";
    } else {
        text += "        cgi.assign = (\".cgi\" => " + Quoted(site.launcher) + ")\n";
    }
    // The CGI program's environment is lighttpd's own: perl is found along this PATH.
    text += "        setenv.add-environment = (\"PATH\" => " + Quoted(kCgiSearchPath) + ")\n";
    text += "    }\n";
    text += "}\n";
    return {{}, text};
}

std::vector<std::string> LighttpdEnabling(const WebSite& site) {
    if (site.fastcgi) {
        return {"Add this line at top level to lighttpd's configuration (on Debian: /etc/lighttpd/lighttpd.conf), "
                "make sure lighttpd's user may create " + site.fastcgiSocket + " and restart lighttpd:",
                "include " + Quoted(site.configPath)};
    }
    return {"Add this line at top level to lighttpd's configuration (on Debian: /etc/lighttpd/lighttpd.conf) "
            "and restart lighttpd:",
            "include " + Quoted(site.configPath)};
}

}  // namespace kavrel::host::web
