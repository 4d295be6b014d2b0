// The web server's files as part of an installation, on disk: whether the server's Debian layout
// is there, the checks of its folders, the writing, and --enable (the plan of them is
// core/web_server/web_server_plan.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/web_server/web_server_plan.h"

namespace kavrel::host {

// Whether the file goes where the server's Debian layout expects it: no --web-config, and that
// layout's folder is there.
bool UsesDebianLayout(const WebServerRequest& request);

// What is wrong on disk for these files: a folder for the configuration that is missing and
// not made by the installation.
Problem CheckWebServerFolders(const WebServerFiles& files, const InstallPlan& plan);

// Writes the configuration and the link; empty, or the failed step and why.
Problem WriteWebServerFiles(const WebServerFiles& files);

#ifndef _WIN32
// --enable: runs the enabling tools, then the server's configuration test. Empty, or the
// failed command and what it said. steps gets a line for each command that ran.
Problem EnableWebServerFiles(const WebServerFiles& files, std::vector<std::string>& steps);
#endif

}  // namespace kavrel::host
