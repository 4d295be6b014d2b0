#include "os/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os/posix/unique_fd.h"

namespace kavrel::os {
namespace {

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Reads everything from fd onto the end of out; 0 or errno. sizeHint is the expected size.
int ReadAll(int fd, std::string& out, std::size_t sizeHint = 0) {
    std::size_t used = out.size();
    out.resize(used + sizeHint + 64 * 1024);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t got = ::read(fd, &out[used], out.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            out.resize(used);
            return errno;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    out.resize(used);
    return 0;
}

int CloseChecked(UniqueFd& fd) {
    int raw = fd.release();
    return ::close(raw) == 0 ? 0 : errno;
}

std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".kavrel-new-%ld-%u-%u", static_cast<long>(::getpid()),
                  counter.fetch_add(1), attempt);
    return path + suffix;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
    ReadResult result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        result.error = EISDIR;
        return result;
    }
    result.error = ReadAll(fd.get(), result.bytes, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    if (result.error != 0) result.bytes.clear();
    return result;
}

int ReplaceFileContent(const std::string& path, std::string_view bytes) {
    std::string temporary;
    UniqueFd fd;
    for (unsigned attempt = 0; !fd; ++attempt) {
        temporary = TemporaryNameFor(path, attempt);
        // 0666 so that the process umask decides, as for any newly created file.
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt >= 100)) return errno;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd.get(), existing.st_mode & 07777);
    }
    int error = WriteAll(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    int closeError = CloseChecked(fd);
    if (error == 0) error = closeError;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

CopyOutcome CopyFileNoOverwrite(const std::string& source, const std::string& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return errno == ENOENT || errno == ENOTDIR ? CopyOutcome::SourceMissing : CopyOutcome::Failed;
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return CopyOutcome::Failed;

    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (!out) return errno == EEXIST ? CopyOutcome::TargetExists : CopyOutcome::Failed;

    std::string bytes;
    int error = ReadAll(in.get(), bytes);
    if (error == 0) error = WriteAll(out.get(), bytes);
    int closeError = CloseChecked(out);
    if (error == 0) error = closeError;
    if (error != 0) {
        ::unlink(target.c_str());
        return CopyOutcome::Failed;
    }
    return CopyOutcome::Copied;
}

}  // namespace kavrel::os
