#include "os/clock.h"

#include <ctime>

#include "os/fault_injection.h"

namespace kavrel::os {

// Seconds since the epoch are UTC whatever the time zone; the calendar arithmetic is our own.
std::optional<CivilDate> UtcToday() {
    std::time_t now = InjectedFailure(OsCall::Clock) != 0 ? static_cast<std::time_t>(-1) : std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    return UtcDateOf(static_cast<std::int64_t>(now));
}

}  // namespace kavrel::os
