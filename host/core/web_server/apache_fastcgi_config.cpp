// Apache httpd 2.4 in kavrelrun's FastCGI mode, included at server level: mod_proxy_fcgi passes
// the entry's requests to kavrelrun --fastcgi on its socket, which the administrator starts;
// httpd never maps them to a file, and both of the installation's folders stay closed to every
// request whatever URL reaches them.
#include "core/web_server/web_server_config.h"
#include "kavrelsetup.h"
#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

// As for the CGI variant: no backslash (it would escape a closing quote), no wildcards of
// <Directory>, no ${ (an environment variable anywhere in the file). A | would end the socket's
// path in SetHandler's proxy: address, and % starts a variable in ProxyFCGISetEnvIf's values.
constexpr std::string_view kRefused = "\\*?[]|%";

std::string Quoted(const std::string& text) { return DoubleQuoted(text, "\""); }

}  // namespace

std::string FastcgiCommand(const WebSite& site) {
    return ShellWord(site.launcher) + " --fastcgi --listen " + ShellWord("unix:" + site.fastcgiSocket) +
           " --directory " + ShellWord(site.installationDirectory);
}

WebConfig ApacheFastcgiConfig(const WebSite& site) {
    std::string problem = CheckSite(site, WebServer::Apache, kRefused);
    for (const std::string* path : {&site.installationDirectory, &site.rootDirectory, &site.configPath,
                                    &site.fastcgiSocket}) {
        if (problem.empty() && path->find("${") != std::string::npos) {
            problem = *path + " holds ${, which Apache httpd reads as an environment variable";
        }
    }
    if (!problem.empty()) return {problem, {}};
    const std::string entry = site.urlPath + "/" + kEntryName;
    std::string text;
    text += "# Kavrel for Apache httpd 2.4 in FastCGI mode: include this file at server level. " + entry + "\n";
    text += "# goes to kavrelrun --fastcgi on " + site.fastcgiSocket + ", which runs each request in a fresh\n";
    text += "# process in the installation folder, where " KAVREL_BOOTSTRAP_NAME
            " is. Nothing in that folder or in the root folder is ever served.\n";
    text += "<IfModule !proxy_fcgi_module>\n"
            "    Error \"Kavrel's FastCGI mode needs mod_proxy_fcgi (Debian: a2enmod proxy_fcgi)\"\n"
            "</IfModule>\n"
            "<IfModule !env_module>\n"
            "    Error \"Kavrel needs mod_env (Debian: a2enmod env)\"\n"
            "</IfModule>\n\n";
    // SCRIPT_NAME the entry, PATH_INFO what follows it, as a CGI program gets them; httpd's own
    // values come from mapping the address to a file, which the entry is not.
    text += "<LocationMatch " + Quoted("^" + RegexOfUrlPath(entry) + "(?<kavrelpathinfo>/.*)?$") + ">\n";
    text += "    SetHandler " + Quoted("proxy:unix:" + site.fastcgiSocket + "|fcgi://localhost/") + "\n";
    text += "    ProxyFCGISetEnvIf true SCRIPT_NAME " + Quoted(entry) + "\n";
    text += "    ProxyFCGISetEnvIf true SCRIPT_FILENAME " +
            Quoted(JoinPath(site.installationDirectory, kEntryName, PathStyle::Posix)) + "\n";
    text += "    ProxyFCGISetEnvIf true PATH_INFO \"%{reqenv:MATCH_KAVRELPATHINFO}\"\n";
    text += "    ProxyFCGISetEnvIf \"-z reqenv('MATCH_KAVRELPATHINFO')\" !PATH_INFO\n";
    text += "    ProxyFCGISetEnvIf true !PATH_TRANSLATED\n";
    text += "    SetEnv PATH " + Quoted(kCgiSearchPath) + "\n";
    text += "    Require all granted\n";
    text += "</LocationMatch>\n\n";
    for (const std::string* folder : {&site.installationDirectory, &site.rootDirectory}) {
        text += "<Directory " + Quoted(*folder) + ">\n"
                "    AllowOverride None\n"
                "    Require all denied\n"
                "</Directory>\n";
    }
    return {{}, text};
}

std::vector<std::string> ApacheFastcgiEnabling(const WebSite& site) {
    return {"Start kavrelrun's FastCGI mode as Apache httpd's user (on Debian: www-data), for instance from a "
            "service unit:",
            FastcgiCommand(site),
            "then add this line at server level to Apache httpd's configuration (on Debian: a2enmod proxy_fcgi, "
            "put it in /etc/apache2/conf-enabled/kavrel.conf) and reload the server:",
            "Include " + Quoted(site.configPath)};
}

}  // namespace kavrel::host::web
