// kavrelrun: the CGI program that runs the product's Perl code. Its arguments are ignored and it
// never writes anything: its one report is its exit status. Started as `kavrelrun --fastcgi`
// outside a CGI request, it is a FastCGI server instead.
#include <string>
#include <vector>

#include "entry.h"
#include "os/environment.h"
#include "run.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        if (kavrel::fastcgi::WantsFastcgi(arguments, kavrel::os::EnvironmentVariable("GATEWAY_INTERFACE").has_value())) {
            arguments.erase(arguments.begin());
            return kavrel::fastcgi::RunFastcgi(arguments);
        }
        return kavrel::launcher::RunInterpreter();
    } catch (...) {
        return -1;  // no memory for a path or the command line
    }
}
