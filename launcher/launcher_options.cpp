#include "launcher_options.h"

#include "kavrel_version.h"

namespace kavrel::launcher {

LauncherMode LauncherModeOf(bool startedAsCgi, const std::vector<std::string>& args) {
    if (startedAsCgi || args.size() != 1) return LauncherMode::kRun;
    if (args[0] == "--help") return LauncherMode::kHelp;
    if (args[0] == "--version") return LauncherMode::kVersion;
    return LauncherMode::kRun;
}

const char kLauncherHelp[] =
    "Usage: kavrelrun\n"
    "Runs a Kavrel product's Perl code as the CGI program of a web server. Started in the\n"
    "installation folder, where KavrelB.pl is, it starts perl (first from that folder, then from\n"
    "the folders of PATH) on KavrelB.pl, with the request's environment, standard input and output,\n"
    "and ends with perl's exit status, or 255 when no perl could be started. It writes nothing of\n"
    "its own. Its arguments are ignored: a web server passes a query's words as arguments.\n"
    "\n"
    "Outside a request (GATEWAY_INTERFACE unset) it takes options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "  --fastcgi  serve FastCGI requests instead, as below\n";

std::string LauncherVersion() { return "kavrelrun (Kavrel) " KAVREL_VERSION "\n"; }

}  // namespace kavrel::launcher
