// Where Debian's packages of the three POSIX web servers expect a site's file, and the tools
// that enable and test it: Apache httpd's conf-available + a2enconf, lighttpd's conf-available +
// lighty-enable-mod, nginx's snippets (included by a server block). Pure: whether a system has
// the layout is the caller's to find out (LayoutFolder).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/web_server/web_server_config.h"

namespace kavrel::host::web {

// The name of the site's file and of what enables it, when no --site is given.
inline constexpr const char* kDefaultSiteName = "kavrel";
// Empty, or why name cannot name a site's file (letters, digits, - . _; not starting with . or -).
std::string CheckSiteName(const std::string& name);

// Where the server's Debian package keeps its configuration: /etc/apache2, /etc/lighttpd, /etc/nginx.
std::string DebianServerDirectory(WebServer server);
// The folder whose presence says that serverDirectory has Debian's layout.
std::string LayoutFolder(WebServer server, const std::string& serverDirectory);

struct ServerCommand {
    std::vector<std::string> argv;  // argv[0] absolute
    std::vector<std::pair<std::string, std::string>> environment;  // over the caller's own
};

struct DebianPlacement {
    std::string configPath;
    // What --enable runs, in order, then the server's own test of its whole configuration.
    std::vector<ServerCommand> enable;
    ServerCommand test;
    // Why --enable cannot be done here; empty when it can.
    std::string enableRefusal;
    // Every path that the enabling commands may make, change or remove, so that a failed run
    // can put each back as it was.
    std::vector<std::string> touched;
    // Those that belong to this site alone (its enabling link, its mark): what removing the site
    // removes. The modules' links stay, for the other sites that may need them.
    std::vector<std::string> owned;
    // What the administrator is told: the lines to print.
    std::vector<std::string> enabling;
};

// The placement of site siteName (checked) for the server under serverDirectory. fastcgi: the
// site is served by kavrelrun --fastcgi (Apache httpd then needs mod_proxy_fcgi, not mod_cgid).
DebianPlacement PlaceOnDebian(WebServer server, const std::string& serverDirectory, const std::string& siteName,
                              bool fastcgi);

// The line a person runs for these commands: each in its short name, joined by &&.
std::string CommandLineOf(const std::vector<ServerCommand>& commands);

}  // namespace kavrel::host::web
