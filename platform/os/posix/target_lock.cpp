#include "os/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/fault_injection.h"

namespace kavrel::os {

TargetLock::~TargetLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing releases the lock
}

TargetLock::TargetLock(TargetLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

TargetLock& TargetLock::operator=(TargetLock&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

TargetLock TargetLock::Acquire(const std::string& folder, int& error) {
    TargetLock lock;
    if ((error = InjectedFailure(OsCall::Open)) != 0) return lock;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? kHeldElsewhere : errno;
        ::close(fd);
        return lock;
    }
    error = 0;
    lock.handle_ = fd;
    return lock;
}

}  // namespace kavrel::os
