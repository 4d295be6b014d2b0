// Which mode kavrelrun runs in. A CGI request never starts the FastCGI mode: its arguments can
// come from the query string (a query without '=' becomes arguments), so the mode is taken only
// when the first argument asks for it and the environment is not a CGI request's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::fastcgi {

// isCgiRequest: the environment has GATEWAY_INTERFACE, which every CGI request has.
bool WantsFastcgi(const std::vector<std::string>& arguments, bool isCgiRequest);

// The FastCGI mode's exit status, for the arguments after --fastcgi.
int RunFastcgi(const std::vector<std::string>& arguments);

}  // namespace kavrel::fastcgi
