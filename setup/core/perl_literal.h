// Escaping for values placed inside Perl string literals, so that a value can never end the
// literal and run as code when the product loads the file.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// Content of a '...' literal: backslash and single quote get a backslash in front.
std::string EscapeForSingleQuotes(std::string_view value);

// Content of a "..." literal: double quote, backslash, dollar and at sign get a backslash in front.
std::string EscapeForDoubleQuotes(std::string_view value);

}  // namespace kavrel
