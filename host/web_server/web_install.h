// The web server's files as part of an installation: worked out with the plan (so that the
// journal keeps what they replace and a failed run puts it back), written after the summary.
#pragma once

#include <string>
#include <vector>

#include "rules/path_text.h"
#include "web_server/web_server_config.h"

namespace kavrel::host {

struct InstallPlan;

// The launcher's program beside kavrel-install.
#ifdef _WIN32
inline constexpr const char* kLauncherProgramName = "kavrelrun.exe";
#else
inline constexpr const char* kLauncherProgramName = "kavrelrun";
#endif

struct WebServerRequest {
    web::WebServer server = web::WebServer::Apache;
    std::string urlPath = "/kavrel";
    std::string configPath;  // as given (relative to the current folder); empty: the server's default
    std::string fcgiwrapSocket = "/run/fcgiwrap.socket";
    bool fastcgi = false;  // kavrelrun --fastcgi serves the site
    std::string fastcgiSocket = "/run/kavrel/kavrelrun.socket";
};

struct WebServerFiles {
    web::WebServer server = web::WebServer::Apache;
    std::string configPath;
    std::string configText;
    std::string linkPath;    // empty when the server needs no launcher link
    std::string linkTarget;
    std::vector<std::string> enabling;  // what the administrator runs or adds, a line each
};

struct PlannedWebServer {
    WebServerFiles files;
    std::string problem;  // empty when the files can be written
};

// launcher is the kavrelrun program the server is to start (absolute). Pure.
PlannedWebServer PlanWebServer(const WebServerRequest& request, const InstallPlan& plan, const std::string& launcher,
                               PathStyle style, const std::string& currentDirectory);

// What is wrong on disk for these files: a folder for the configuration that is missing and
// not made by the installation.
std::string CheckWebServerFolders(const WebServerFiles& files, const InstallPlan& plan);

// Writes the configuration and the link; empty, or the failed step and why.
std::string WriteWebServerFiles(const WebServerFiles& files);

}  // namespace kavrel::host
