// Within the Windows half: every system call goes through the injector first, so that the
// torture tests can fail it, and reports the last error the same way.
#pragma once

#include <windows.h>

#include "os/fault_injection.h"

namespace kavrel::os {

// 0, or the error of a call that returns nonzero on success and sets the last error otherwise.
template <typename Call>
int CheckedCall(OsCall which, Call call) {
    if (int error = InjectedFailure(which)) return error;
    return call() ? 0 : static_cast<int>(::GetLastError());
}

}  // namespace kavrel::os
