/*
 * Decides whether the command line asks for the FastCGI mode, and turns its options into a served
 * run or a usage message with exit status 2.
 */
#include "entry.h"

#include <cstdio>
#include <thread>

#include "options.h"
#include "server.h"

namespace kavrel::fastcgi {

bool WantsFastcgi(const std::vector<std::string>& arguments, bool isCgiRequest) {
    return !isCgiRequest && !arguments.empty() && arguments[0] == "--fastcgi";
}

int RunFastcgi(const std::vector<std::string>& arguments) {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number of cores cannot be told; the pool then
    // defaults to 4.
    const ParsedOptions parsed = ParseOptions(arguments, cores ? cores : 4);
    if (!parsed.options) {
        std::fprintf(stderr, "kavrelrun: %s\n%s", parsed.error.c_str(), kUsage);
        return 2;
    }
    return Serve(*parsed.options);
}

}  // namespace kavrel::fastcgi
