// What the launcher makes of its own command line. Started by a web server it takes none: its
// arguments may be a searchable query (an ISINDEX request's words become argv), so they are
// never read. Started by hand, outside any request, it answers --help and --version.
#pragma once

#include <string>
#include <vector>

namespace kavrel::launcher {

enum class LauncherMode {
    kRun,      // find and run the interpreter; the arguments are ignored
    kHelp,     // print kLauncherHelp
    kVersion,  // print LauncherVersion()
};

// startedAsCgi: the request's GATEWAY_INTERFACE is set. args: the arguments after the program
// name. Only a single --help or --version, outside a request, is an option.
LauncherMode LauncherModeOf(bool startedAsCgi, const std::vector<std::string>& args);

extern const char kLauncherHelp[];
// "kavrelrun (Kavrel) x.y.z" and a line feed.
std::string LauncherVersion();

}  // namespace kavrel::launcher
