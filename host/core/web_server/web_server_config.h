// The configuration files that let a web server run an installed Kavrel: one pure generator per
// server over one small description of the site. Each file is meant to be included as it stands
// (Apache httpd at server level, nginx inside a server block, lighttpd at top level, IIS as the
// web.config of the installation folder). Whatever a path cannot say safely in a server's
// syntax is refused, never written in a form that could mean something else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::host::web {

enum class WebServer { Apache, Nginx, Lighttpd, Iis };

// "apache", "nginx", "lighttpd", "iis"; empty when the name is none of them.
std::optional<WebServer> WebServerNamed(std::string_view name);
std::string_view NameOf(WebServer server);
// The server's name as its users know it, for messages.
std::string_view TitleOf(WebServer server);
// The servers a kavrel-install of this platform writes files for.
bool RunsOnWindows(WebServer server);

struct WebSite {
    std::string urlPath = "/kavrel";       // where the site is; the entry is urlPath + "/kavrel.cgi"
    std::string installationDirectory;     // absolute: the scripts and KavrelB.pl
    std::string rootDirectory;             // absolute: configuration, password, summary
    std::string launcher;                  // absolute: the kavrelrun program itself
    std::string fcgiwrapSocket = "/run/fcgiwrap.socket";  // nginx only
    // The FastCGI variant: kavrelrun --fastcgi serves the entry. lighttpd starts it itself; nginx
    // and Apache httpd pass requests to the one the administrator starts on this socket.
    bool fastcgi = false;
    std::string fastcgiSocket = "/run/kavrel/kavrelrun.socket";
    std::string configPath;                // absolute: where the file goes, named in the enabling lines
};

// The address under which the server runs kavrelrun, below the site's URL path; the product
// ships a file of this name for the servers that look for one.
inline constexpr const char* kEntryName = "kavrel.cgi";
// Apache httpd and fcgiwrap start a CGI program in the folder it lies in: for them a link of this
// name in the installation folder names kavrelrun.
inline constexpr const char* kLauncherLinkName = "kavrelrun";
// Where the CGI program finds perl.
inline constexpr const char* kCgiSearchPath = "/usr/local/bin:/usr/bin:/bin";

struct WebConfig {
    std::string error;  // why the file cannot be written; then text is empty
    std::string text;
};

WebConfig ApacheConfig(const WebSite& site);
WebConfig NginxConfig(const WebSite& site);
WebConfig LighttpdConfig(const WebSite& site);
WebConfig IisConfig(const WebSite& site);
WebConfig ConfigFor(WebServer server, const WebSite& site);

// Whether the server needs the launcher link in the installation folder.
bool NeedsLauncherLink(WebServer server);

// The FastCGI variants, for ConfigFor and EnablingFor when site.fastcgi is set.
WebConfig ApacheFastcgiConfig(const WebSite& site);
std::vector<std::string> ApacheFastcgiEnabling(const WebSite& site);
// The command that serves the site in FastCGI mode on site.fastcgiSocket, for the enabling lines.
std::string FastcgiCommand(const WebSite& site);
// The file's name when no other is asked for: beside the summary, or IIS's web.config of the
// installation folder, the one place IIS reads it.
std::string DefaultConfigName(WebServer server);

// What the administrator runs, or adds where, to enable the written file: lines to print.
// Each generator checks the site first, so these name only what ConfigFor accepted.
std::vector<std::string> ApacheEnabling(const WebSite& site);
std::vector<std::string> NginxEnabling(const WebSite& site);
std::vector<std::string> LighttpdEnabling(const WebSite& site);
std::vector<std::string> IisEnabling(const WebSite& site);
std::vector<std::string> EnablingFor(WebServer server, const WebSite& site);

// Checks shared by the generators; each returns empty or what is wrong.
std::string CheckUrlPath(const std::string& urlPath);
// An absolute path (POSIX style unless windows) without control characters, and without any of
// the bytes in refused.
std::string CheckPath(std::string_view what, const std::string& path, bool windows, std::string_view refused);

// CheckUrlPath, then CheckPath of every path of the site (the fcgiwrap socket only for nginx).
std::string CheckSite(const WebSite& site, WebServer server, std::string_view refused);

// One word of a POSIX shell's command line: as it stands when it needs no quoting, else in '...'.
std::string ShellWord(const std::string& text);

// The URL path as a regular expression that matches it literally (its bytes are checked).
std::string RegexOfUrlPath(const std::string& urlPath);

// A double-quoted string of a server's configuration syntax, each byte of `escaped` (the quote
// among them) preceded by a backslash.
std::string DoubleQuoted(const std::string& text, std::string_view escaped);

}  // namespace kavrel::host::web
