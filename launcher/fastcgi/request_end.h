// How a request's child ended, as the FastCGI application status and the line the server's
// log gets (empty for a clean exit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavrel::fastcgi {

struct RequestEnd {
    std::uint32_t appStatus;
    std::string logLine;
};

// waitStatus is Perl's $? for the child (exit code << 8 | signal), nullopt when the warm
// interpreter went away before it could tell. timedOut: the child was ended for running past
// the limit.
RequestEnd DescribeEnd(std::optional<int> waitStatus, bool timedOut, unsigned timeLimitSeconds);

}  // namespace kavrel::fastcgi
