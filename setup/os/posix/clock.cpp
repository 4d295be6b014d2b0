#include "os/clock.h"

#include <ctime>

namespace kavrel::os {

// Seconds since the epoch are UTC whatever the time zone; the calendar arithmetic is our own.
CivilDate UtcToday() { return UtcDateOf(static_cast<std::int64_t>(std::time(nullptr))); }

}  // namespace kavrel::os
