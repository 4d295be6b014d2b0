/*
 * Looks up the servers' names, checks a site's values, quotes text for configuration files and
 * shells, and passes a site to the chosen server's generator. The checks return an empty string on
 * success and a message otherwise, and CheckSite chains them so that the first problem stands. The
 * quoting functions refuse nothing, so a generator has to run CheckSite first, naming the bytes
 * its syntax cannot hold.
 */
#include "core/web_server/web_server_config.h"

#include "rules/path_text.h"

namespace kavrel::host::web {
namespace {

struct ServerNames {
    WebServer server;
    std::string_view name;
    std::string_view title;
};

constexpr ServerNames kServers[] = {
    {WebServer::Apache, "apache", "Apache httpd"},
    {WebServer::Nginx, "nginx", "nginx"},
    {WebServer::Lighttpd, "lighttpd", "lighttpd"},
    {WebServer::Iis, "iis", "IIS"},
};

// A value outside the table falls back to its first entry, so the returned reference is valid for
// any input.
const ServerNames& NamesOf(WebServer server) {
    for (const ServerNames& names : kServers) {
        if (names.server == server) return names;
    }
    return kServers[0];
}

bool IsUrlByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::optional<WebServer> WebServerNamed(std::string_view name) {
    for (const ServerNames& names : kServers) {
        if (names.name == name) return names.server;
    }
    return std::nullopt;
}

std::string_view NameOf(WebServer server) { return NamesOf(server).name; }
std::string_view TitleOf(WebServer server) { return NamesOf(server).title; }
bool RunsOnWindows(WebServer server) { return server == WebServer::Iis; }

// The answer holds for the CGI variant; PlanLauncher plans a link only when FastCGI is off.
bool NeedsLauncherLink(WebServer server) { return server == WebServer::Apache || server == WebServer::Nginx; }

std::string DefaultConfigName(WebServer server) {
    if (server == WebServer::Iis) return "web.config";
    return "kavrel-" + std::string(NameOf(server)) + ".conf";
}

std::string CheckUrlPath(const std::string& urlPath) {
    // Plain segments only: every server reads them alike, and a regular expression made of them
    // needs nothing but its dots escaped.
    const std::string problem = "--url-path '" + urlPath + "' is not a URL path such as /kavrel (segments of letters, "
                                "digits and - . _ ~ after a /, no trailing /)";
    // The size test comes first because front() and back() need a non-empty string; it also
    // refuses a lone "/".
    if (urlPath.size() < 2 || urlPath.front() != '/' || urlPath.back() == '/') return problem;
    std::string::size_type start = 1;
    // "/a/b" gives "a" and "b", then start is 5, past the size of 4, and the loop ends. "/a//b"
    // gives an empty segment and is refused.
    while (start <= urlPath.size()) {
        std::string::size_type end = urlPath.find('/', start);
        if (end == std::string::npos) end = urlPath.size();
        std::string segment = urlPath.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return problem;
        for (char c : segment) {
            if (!IsUrlByte(c)) return problem;
        }
        start = end + 1;
    }
    return {};
}

std::string CheckPath(std::string_view what, const std::string& path, bool windows, std::string_view refused) {
    if (!IsAbsolutePath(path, windows ? PathStyle::Windows : PathStyle::Posix)) {
        return std::string(what) + " " + path + " is not an absolute path";
    }
    // Unsigned, because where char is signed the bytes of a UTF-8 name from 0x80 up would be
    // negative and count as control characters.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return std::string(what) + " holds a control character";
        if (refused.find(static_cast<char>(c)) != std::string_view::npos) {
            return std::string(what) + " " + path + " holds the character " + std::string(1, static_cast<char>(c)) +
                   ", which the web server's configuration cannot hold safely";
        }
    }
    return {};
}

std::string CheckSite(const WebSite& site, WebServer server, std::string_view refused) {
    std::string problem = CheckUrlPath(site.urlPath);
    const bool windows = RunsOnWindows(server);
    struct Named {
        std::string_view what;
        const std::string& path;
    };
    const Named paths[] = {{"InstallationDirectory", site.installationDirectory},
                           {"RootDirectory", site.rootDirectory},
                           {"the program kavrelrun", site.launcher},
                           {"the web server configuration file", site.configPath}};
    for (const Named& named : paths) {
        if (problem.empty()) problem = CheckPath(named.what, named.path, windows, refused);
    }
    // Sockets are checked only in the variant that uses them, and as POSIX paths.
    if (problem.empty() && server == WebServer::Nginx && !site.fastcgi) {
        problem = CheckPath("--fcgiwrap-socket", site.fcgiwrapSocket, false, refused);
    }
    if (problem.empty() && site.fastcgi && !RunsOnWindows(server)) {
        problem = CheckPath("--fastcgi-socket", site.fastcgiSocket, false, refused);
    }
    return problem.empty() ? problem : problem + " (for " + std::string(TitleOf(server)) + ")";
}

// A backslash missing from escaped passes through unchanged, and at the end of the text it would
// escape the closing quote; a caller that leaves it out must refuse it beforehand, as lighttpd's
// generator does.
std::string DoubleQuoted(const std::string& text, std::string_view escaped) {
    std::string quoted = "\"";
    for (char c : text) {
        if (escaped.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Empty text is quoted too, as '' is the only way to keep it as a word.
std::string ShellWord(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789/._-+:,=@%") == std::string::npos) {
        return text;
    }
    std::string word = "'";
    // Nothing can be escaped inside '...', so a quote closes the string, adds \' and reopens it:
    // it's becomes 'it'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Escaping the dot is enough only for the bytes IsUrlByte accepts; other text could hold further
// special characters. /kavrel.cgi becomes /kavrel\.cgi.
std::string RegexOfUrlPath(const std::string& urlPath) {
    std::string regex;
    for (char c : urlPath) {
        if (c == '.') regex += '\\';
        regex += c;
    }
    return regex;
}

WebConfig ConfigFor(WebServer server, const WebSite& site) {
    // Apache's FastCGI variant is a function of its own, while the other three generators read
    // site.fastcgi themselves.
    if (site.fastcgi && server == WebServer::Apache) return ApacheFastcgiConfig(site);
    switch (server) {
        case WebServer::Apache: return ApacheConfig(site);
        case WebServer::Nginx: return NginxConfig(site);
        case WebServer::Lighttpd: return LighttpdConfig(site);
        case WebServer::Iis: return IisConfig(site);
    }
    // Reached only by a value outside the enumeration; the non-empty error makes PlanWebServer
    // stop without a file.
    return {"unknown web server", {}};
}

std::vector<std::string> EnablingFor(WebServer server, const WebSite& site) {
    // Has to choose as ConfigFor does, or the printed lines would belong to another variant than
    // the written file.
    if (site.fastcgi && server == WebServer::Apache) return ApacheFastcgiEnabling(site);
    switch (server) {
        case WebServer::Apache: return ApacheEnabling(site);
        case WebServer::Nginx: return NginxEnabling(site);
        case WebServer::Lighttpd: return LighttpdEnabling(site);
        case WebServer::Iis: return IisEnabling(site);
    }
    return {};
}

}  // namespace kavrel::host::web
