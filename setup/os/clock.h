// The system clock, as the library needs it.
#pragma once

#include "civil_date.h"

namespace kavrel::os {

// Today's date in Coordinated Universal Time.
CivilDate UtcToday();

}  // namespace kavrel::os
