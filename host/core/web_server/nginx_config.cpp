// nginx with fcgiwrap, included inside a server { } block. fcgiwrap starts the program a request
// names in the folder that holds it, so the request names the launcher's link in the installation
// folder; the parameters are written out in full, so that none depends on the including file.
#include "core/installed_names.h"
#include "core/journal_names.h"
#include "core/web_server/web_server_config.h"
#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

// A $ inside any string is a variable reference, and nginx has no escape for it.
constexpr std::string_view kRefused = "$";

// nginx reads \" and \\ inside a quoted string as the quote and the backslash.
std::string Quoted(const std::string& text) { return DoubleQuoted(text, "\"\\"); }

// What the CGI program gets besides the request's headers (each passed as HTTP_*) and its body.
constexpr const char* kRequestParameters[][2] = {
    {"QUERY_STRING", "$query_string"},      {"REQUEST_METHOD", "$request_method"},
    {"CONTENT_TYPE", "$content_type"},      {"CONTENT_LENGTH", "$content_length"},
    {"REQUEST_URI", "$request_uri"},        {"DOCUMENT_URI", "$document_uri"},
    {"DOCUMENT_ROOT", "$document_root"},    {"SERVER_PROTOCOL", "$server_protocol"},
    {"REQUEST_SCHEME", "$scheme"},          {"GATEWAY_INTERFACE", "CGI/1.1"},
    {"SERVER_SOFTWARE", "nginx/$nginx_version"}, {"REMOTE_ADDR", "$remote_addr"},
    {"REMOTE_PORT", "$remote_port"},        {"SERVER_ADDR", "$server_addr"},
    {"SERVER_PORT", "$server_port"},        {"SERVER_NAME", "$server_name"},
};

}  // namespace

WebConfig NginxConfig(const WebSite& site) {
    std::string problem = CheckSite(site, WebServer::Nginx, kRefused);
    if (!problem.empty()) return {problem, {}};
    const std::string link = JoinPath(site.installationDirectory, kLauncherLinkName, PathStyle::Posix);
    const std::string url = RegexOfUrlPath(site.urlPath);
    const std::string entry = url + "/" + RegexOfUrlPath(kEntryName);
    std::string text;
    if (site.fastcgi) {
        text += "# Kavrel for nginx in FastCGI mode: include this file inside a server { } block. " + site.urlPath +
                "/" + kEntryName + "\n";
        text += "# goes to kavrelrun --fastcgi on " + site.fastcgiSocket + ", which runs each request in a fresh\n";
        text += "# process in the installation folder, where " KAVREL_BOOTSTRAP_NAME " is; nothing else below " +
                site.urlPath + "/ is served, and the installation's own files nowhere.\n";
    }
    if (!site.fastcgi) {
        text += "# Kavrel for nginx and fcgiwrap: include this file inside a server { } block. " + site.urlPath +
                "/" + kEntryName + "\n";
        text += "# runs kavrelrun (through its link " + link + ") in the installation folder,\n";
        text += "# where " KAVREL_BOOTSTRAP_NAME " is; nothing else below " + site.urlPath + "/ is served, and the "
                "installation's own files nowhere.\n";
    }
    text += "location ^~ " + site.urlPath + "/ {\n";
    text += "    deny all;\n";
    text += "    location ~ ^" + entry + "(/|$) {\n";
    text += "        allow all;\n";
    // The product takes posts of up to 8 MiB; nginx's own limit is 1 MiB.
    text += "        client_max_body_size 16m;\n";
    text += "        fastcgi_split_path_info ^(" + entry + ")(/.*)$;\n";
    text += "        fastcgi_pass " + Quoted("unix:" + (site.fastcgi ? site.fastcgiSocket : site.fcgiwrapSocket)) + ";\n";
    text += "        fastcgi_param SCRIPT_FILENAME " +
            Quoted(site.fastcgi ? JoinPath(site.installationDirectory, kEntryName, PathStyle::Posix) : link) + ";\n";
    text += "        fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n";
    text += "        fastcgi_param PATH_INFO $fastcgi_path_info;\n";
    // The CGI program's environment is these parameters alone: perl is found along this PATH.
    text += "        fastcgi_param PATH " + Quoted(kCgiSearchPath) + ";\n";
    for (const auto& parameter : kRequestParameters) {
        text += std::string("        fastcgi_param ") + parameter[0] + " " + parameter[1] + ";\n";
    }
    text += "        fastcgi_param HTTPS $https if_not_empty;\n";
    text += "    }\n";
    text += "}\n";
    // Wherever the installation's folders lie below the document root.
    text += std::string("location ~ (\\.pl|\\.cfg|\\.pwd|/") + RegexOfUrlPath(kSummaryName) + "|/" +
            RegexOfUrlPath(kConfigName) + "\\.[0-9]+|/" + RegexOfUrlPath(kJournalName) + "[^/]*|/" +
            kLauncherLinkName + "|/" + RegexOfUrlPath(kEntryName) + ")$ {\n";
    text += "    deny all;\n";
    text += "}\n";
    return {{}, text};
}

std::vector<std::string> NginxEnabling(const WebSite& site) {
    if (site.fastcgi) {
        return {"Add this line inside the server { } block of nginx's site (on Debian: "
                "/etc/nginx/sites-enabled/default), start kavrelrun's FastCGI mode as nginx's user "
                "(on Debian: www-data; the package's systemd units kavrel-fastcgi@.socket and .service do it for "
                "their socket in /run/kavrel) and reload nginx:",
                FastcgiCommand(site), "include " + Quoted(site.configPath) + ";"};
    }
    return {"Add this line inside the server { } block of nginx's site (on Debian: /etc/nginx/sites-enabled/default), "
            "have fcgiwrap listen on " + site.fcgiwrapSocket +
                " (on Debian: systemctl enable --now fcgiwrap.socket) and reload nginx:",
            "include " + Quoted(site.configPath) + ";"};
}

}  // namespace kavrel::host::web
