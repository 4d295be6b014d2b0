#include "os/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/fault_injection.h"

namespace kavrel::os {

TargetLock::~TargetLock() {
    if (handle_ == kNone) return;
    // Removed while still held: a run that opened it meanwhile finds its name gone, and tries again.
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
}

TargetLock::TargetLock(TargetLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

TargetLock& TargetLock::operator=(TargetLock&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(path_, other.path_);
    return *this;
}

TargetLock TargetLock::Acquire(const std::string& folder, int& error) {
    TargetLock lock;
    if ((error = InjectedFailure(OsCall::Open)) != 0) return lock;
    const std::string path = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + kLockName;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno == ELOOP ? kNotOurs : errno;
            return lock;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
            (opened.st_mode & 077) != 0) {
            error = kNotOurs;
            ::close(fd);
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? kHeldElsewhere : errno;
            ::close(fd);
            return lock;
        }
        // Held: but only the file that the name still names is the lock.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            error = 0;
            lock.handle_ = fd;
            lock.path_ = path;
            return lock;
        }
        ::close(fd);
    }
    error = kHeldElsewhere;
    return lock;
}

}  // namespace kavrel::os
