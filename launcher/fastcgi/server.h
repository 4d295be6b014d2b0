// The FastCGI mode: a pool of slots, each with its warm interpreter, taking connections from
// one listener and serving one request at a time.
#pragma once

#include "options.h"

namespace kavrel::fastcgi {

// Serves until the process is ended. Returns only when it cannot start (message on standard
// error): 2 for a listener it cannot have, 1 for an interpreter it cannot start.
int Serve(const Options& options);

}  // namespace kavrel::fastcgi
