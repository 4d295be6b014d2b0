#include "os/clock.h"

#include <windows.h>

namespace kavrel::os {

CivilDate UtcToday() {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);  // UTC, unlike GetLocalTime
    CivilDate date;
    date.year = now.wYear;
    date.month = now.wMonth;
    date.day = now.wDay;
    return date;
}

}  // namespace kavrel::os
