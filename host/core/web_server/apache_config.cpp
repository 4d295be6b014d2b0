// Apache httpd 2.4, included at server level: mod_cgid (or mod_cgi) starts a CGI program in the
// folder that holds it, so the URL names the launcher's link in the installation folder, and
// both of the installation's folders are closed to every other request whatever URL reaches them.
#include "core/web_server/web_server_config.h"
#include "kavrelsetup.h"
#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

// In a quoted argument httpd reads \" as a quote and every other byte as itself; a backslash
// before the closing quote would escape it, so backslashes are refused. <Directory> takes * ? [ ]
// as wildcards, and ${NAME} is replaced by an environment variable anywhere in the file.
constexpr std::string_view kRefused = "\\*?[]";

std::string Quoted(const std::string& text) { return DoubleQuoted(text, "\""); }

std::string RefusedVariables(const WebSite& site) {
    for (const std::string* path : {&site.installationDirectory, &site.rootDirectory, &site.configPath}) {
        if (path->find("${") != std::string::npos) {
            return *path + " holds ${, which Apache httpd reads as an environment variable";
        }
    }
    return {};
}

}  // namespace

WebConfig ApacheConfig(const WebSite& site) {
    std::string problem = CheckSite(site, WebServer::Apache, kRefused);
    if (problem.empty()) problem = RefusedVariables(site);
    if (!problem.empty()) return {problem, {}};
    const std::string link = JoinPath(site.installationDirectory, kLauncherLinkName, PathStyle::Posix);
    const std::string entry = site.urlPath + "/" + kEntryName;
    std::string text;
    text += "# Kavrel for Apache httpd 2.4: include this file at server level. " + entry + " runs kavrelrun\n";
    text += "# (through its link " + link + ") as a CGI program in the installation folder, where\n";
    text += "# " KAVREL_BOOTSTRAP_NAME " is. Nothing else in that folder or in the root folder is ever served.\n";
    text += "<IfModule !cgid_module>\n"
            "    <IfModule !cgi_module>\n"
            "        Error \"Kavrel needs mod_cgid (Debian: a2enmod cgid)\"\n"
            "    </IfModule>\n"
            "</IfModule>\n"
            "<IfModule !alias_module>\n"
            "    Error \"Kavrel needs mod_alias (Debian: a2enmod alias)\"\n"
            "</IfModule>\n"
            "<IfModule !env_module>\n"
            "    Error \"Kavrel needs mod_env (Debian: a2enmod env)\"\n"
            "</IfModule>\n\n";
    text += "ScriptAlias " + Quoted(entry) + " " + Quoted(link) + "\n\n";
    text += "<Directory " + Quoted(site.installationDirectory) + ">\n";
    text += "    AllowOverride None\n"
            "    Options ExecCGI FollowSymLinks\n"
            "    Require all denied\n";
    text += "    <Files " + Quoted(kLauncherLinkName) + ">\n";
    text += "        SetHandler cgi-script\n";
    // The server's own PATH may hold folders its user may not enter, or lack perl's.
    text += "        SetEnv PATH " + Quoted(kCgiSearchPath) + "\n";
    text += "        Require all granted\n"
            "    </Files>\n"
            "</Directory>\n\n";
    text += "<Directory " + Quoted(site.rootDirectory) + ">\n"
            "    AllowOverride None\n"
            "    Require all denied\n"
            "</Directory>\n";
    return {{}, text};
}

std::vector<std::string> ApacheEnabling(const WebSite& site) {
    return {"Add this line at server level to Apache httpd's configuration (on Debian: a2enmod cgid, put it in "
            "/etc/apache2/conf-enabled/kavrel.conf) and reload the server:",
            "Include " + Quoted(site.configPath)};
}

}  // namespace kavrel::host::web
