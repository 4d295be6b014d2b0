// Values placed into a message header line.
#pragma once

#include <string_view>

namespace kavrel::mail {

// False when the value holds a carriage return or line feed: it would end the header line and
// let the rest of the value pass for headers or body of its own.
bool IsSafeHeaderValue(std::string_view value);

}  // namespace kavrel::mail
