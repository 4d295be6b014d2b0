// One installation at a time into a folder: two runs that replaced the same files would undo
// each other's work on a failure.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::os {

class TargetLock {
public:
    TargetLock() = default;
    ~TargetLock();
    TargetLock(TargetLock&& other) noexcept;
    TargetLock& operator=(TargetLock&& other) noexcept;
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // Takes the lock of an existing folder without waiting. POSIX: flock on the folder's lock
    // file (kLockName, mode 0600, never through a link), made for the lock and removed with it,
    // so that only a user who may write the folder can hold it; Windows: a named mutex of the
    // folder's spelling (case and slashes aside). error is 0, or kHeldElsewhere when another
    // process holds it, kNotOurs when the lock file there is not this user's, or the system's error.
    static TargetLock Acquire(const std::string& folder, int& error);
    static constexpr int kHeldElsewhere = -1;
    static constexpr int kNotOurs = -2;
    static constexpr const char* kLockName = ".kavrel-install.lock";

    explicit operator bool() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::string path_;  // POSIX: the lock file
};

}  // namespace kavrel::os
