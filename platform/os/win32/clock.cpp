#include "os/clock.h"

#include <windows.h>

#include "os/fault_injection.h"

namespace kavrel::os {

std::optional<CivilDate> UtcToday() {
    if (InjectedFailure(OsCall::Clock) != 0) return std::nullopt;
    SYSTEMTIME now{};
    ::GetSystemTime(&now);  // UTC, unlike GetLocalTime
    CivilDate date;
    date.year = now.wYear;
    date.month = now.wMonth;
    date.day = now.wDay;
    return date;
}

}  // namespace kavrel::os
