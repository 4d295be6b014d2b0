// kavrelrun: the CGI program that runs the product's Perl code. Its arguments are ignored and it
// never writes anything: its one report is its exit status. Started as `kavrelrun --fastcgi`
// outside a CGI request, it is a FastCGI server instead.
#include <cstdio>
#include <string>
#include <vector>

#include "entry.h"
#include "launcher_options.h"
#include "options.h"
#include "os/environment.h"
#include "run.h"

namespace {

int Print(const std::string& text) { return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        const bool startedAsCgi = kavrel::os::EnvironmentVariable("GATEWAY_INTERFACE").has_value();
        switch (kavrel::launcher::LauncherModeOf(startedAsCgi, arguments)) {
            case kavrel::launcher::LauncherMode::kHelp:
                return Print(std::string(kavrel::launcher::kLauncherHelp) + "\n" + kavrel::fastcgi::kUsage);
            case kavrel::launcher::LauncherMode::kVersion:
                return Print(kavrel::launcher::LauncherVersion());
            case kavrel::launcher::LauncherMode::kRun:
                break;
        }
        if (kavrel::fastcgi::WantsFastcgi(arguments, startedAsCgi)) {
            arguments.erase(arguments.begin());
            return kavrel::fastcgi::RunFastcgi(arguments);
        }
        return kavrel::launcher::RunInterpreter();
    } catch (...) {
        return -1;  // no memory for a path or the command line
    }
}
