// The system clock, as the library needs it.
#pragma once

#include <optional>

#include "rules/civil_date.h"

namespace kavrel::os {

// Today's date in Coordinated Universal Time; empty when the clock cannot be read.
std::optional<CivilDate> UtcToday();

}  // namespace kavrel::os
