// The FastCGI mode's server where the platform has none yet.
#include <cstdio>

#include "server.h"

namespace kavrel::fastcgi {

int Serve(const Options&) {
    std::fputs("kavrelrun: the FastCGI mode is not available on this platform\n", stderr);
    return 2;
}

}  // namespace kavrel::fastcgi
