// The web server's files as part of an installation: worked out with the plan (so that the
// journal keeps what they replace and a failed run puts it back), written after the summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/web_server/debian_layout.h"
#include "core/web_server/web_server_config.h"
#include "rules/path_text.h"

namespace kavrel::host {

struct InstallPlan;

// The launcher's program beside kavrel-install.
#ifdef _WIN32
inline constexpr const char* kLauncherProgramName = "kavrelrun.exe";
#else
inline constexpr const char* kLauncherProgramName = "kavrelrun";
#endif

inline constexpr const char* kDefaultFastcgiSocket = "/run/kavrel/kavrelrun.socket";

struct WebServerRequest {
    web::WebServer server = web::WebServer::Apache;
    std::string urlPath = "/kavrel";
    std::string configPath;  // as given (relative to the current folder); empty: the server's default
    std::string fcgiwrapSocket = "/run/fcgiwrap.socket";
    bool fastcgi = false;  // kavrelrun --fastcgi serves the site
    // Empty: on a system with the server's Debian layout the socket of the installation's systemd
    // socket unit (kavrel-fastcgi@INSTANCE.socket), else kDefaultFastcgiSocket.
    std::string fastcgiSocket;
    // On a system with the server's Debian layout (and no configPath): the name of the site's
    // file there, and whether to run the server's enabling tools and its configuration test.
    std::string site = web::kDefaultSiteName;
    bool enable = false;
    // The kavrelrun program the server starts (absolute); empty: the one beside this program. A
    // host that is not a program of the installation (a package's custom action) names it.
    std::string launcher;
};

struct WebServerFiles {
    web::WebServer server = web::WebServer::Apache;
    std::string configPath;
    std::string configText;
    std::string linkPath;    // empty when the server needs no launcher link
    std::string linkTarget;
    std::vector<std::string> enabling;  // what the administrator runs or adds, a line each
    // --enable: the server's tools, run once the file is written, then its configuration test;
    // touched is every path those tools may change, kept by the journal.
    std::vector<web::ServerCommand> enable;
    std::optional<web::ServerCommand> test;
    std::vector<std::string> touched;
    std::vector<std::string> owned;  // of touched, what belongs to this site alone
};

struct PlannedWebServer {
    WebServerFiles files;
    std::string problem;  // empty when the files can be written
};

// launcher is the kavrelrun program the server is to start (absolute); debianLayout as
// UsesDebianLayout said.
PlannedWebServer PlanWebServer(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                               PathStyle style, const std::string& currentDirectory, bool debianLayout);

}  // namespace kavrel::host
