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

    // Takes the lock of an existing folder without waiting. POSIX: flock on the folder itself;
    // Windows: a named mutex of the folder's spelling (case and slashes aside). error is 0, or
    // kHeldElsewhere when another process holds it, or the system's error.
    static TargetLock Acquire(const std::string& folder, int& error);
    static constexpr int kHeldElsewhere = -1;

    explicit operator bool() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

}  // namespace kavrel::os
