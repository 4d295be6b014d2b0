// Within the POSIX half: every system call goes through the injector first, so that the
// torture tests can fail it, and reports errno the same way.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os/fault_injection.h"

namespace kavrel::os {

// 0, or the error of a call that returns 0 on success and sets errno otherwise.
template <typename Call>
int CheckedCall(OsCall which, Call call) {
    if (int error = InjectedFailure(which)) return error;
    return call() == 0 ? 0 : errno;
}

// The entry itself: a symbolic link is looked at, not followed.
inline int StatEntry(const std::string& path, struct stat& info) {
    return CheckedCall(OsCall::Stat, [&] { return ::lstat(path.c_str(), &info); });
}

}  // namespace kavrel::os
