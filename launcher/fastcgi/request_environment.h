// A request's CGI environment from its FastCGI parameters: NAME=VALUE strings, nothing else.
#pragma once

#include <string>
#include <vector>

#include "protocol.h"

namespace kavrel::fastcgi {

// Leaves out what an environment cannot hold (an empty name, a name with '=' or a NUL, a value
// with a NUL); a repeated name keeps its last value, in the place of its first.
std::vector<std::string> RequestEnvironment(const NameValuePairs& params);

}  // namespace kavrel::fastcgi
