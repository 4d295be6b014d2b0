// A product script placed behind its header, copied a piece at a time through one transfer
// buffer, so that a script of any size takes the same small amount of memory.
#pragma once

#include <string>
#include <string_view>

#include "os/file_system.h"

namespace kavrel {

// Writes header, then the rest of source, in place of destination (whole or not at all).
// Returns 0 or the first error.
int WritePlacedScript(os::FileReader& source, const std::string& destination, std::string_view header);

}  // namespace kavrel
