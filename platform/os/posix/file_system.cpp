#include "os/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "os/created_file.h"
#include "os/fault_injection.h"
#include "os/posix/checked_call.h"
#include "os/posix/unique_fd.h"

namespace kavrel::os {
namespace {

// Each system call of the layer goes through one of these, so that tests can fail any of them.
int OpenFile(const char* path, int flags, mode_t mode = 0) {
    if (int error = InjectedFailure((flags & O_CREAT) != 0 ? OsCall::Create : OsCall::Open)) {
        errno = error;
        return -1;
    }
    return ::open(path, flags | O_CLOEXEC, mode);
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    if (int error = InjectedFailure(OsCall::Read)) {
        errno = error;
        return -1;
    }
    return ::read(fd, buffer, size);
}

ssize_t WriteSome(int fd, const void* buffer, std::size_t size) {
    if (int error = InjectedFailure(OsCall::Write)) {
        errno = error;
        return -1;
    }
    return ::write(fd, buffer, size);
}

int StatFile(int fd, struct stat& info) {
    return CheckedCall(OsCall::Stat, [&] { return ::fstat(fd, &info); });
}

// The access rights a file written by the library may take over from another: never set-uid,
// set-gid or sticky, which would make the new bytes a program that runs as the file's owner,
// and never writable by everyone.
int ChangeOwner(int fd, uid_t owner, gid_t group) {
    return CheckedCall(OsCall::ChangeMode, [&] { return ::fchown(fd, owner, group); });
}

mode_t TakenOverMode(mode_t mode) { return mode & 0777 & ~static_cast<mode_t>(S_IWOTH); }

int ChangeMode(int fd, mode_t mode) {
    return CheckedCall(OsCall::ChangeMode, [&] { return ::fchmod(fd, mode); });
}

// Closes in every case; 0 or the error the close (or the injector) reported.
int CloseChecked(UniqueFd& fd) {
    int raw = fd.release();
    int closed = ::close(raw) == 0 ? 0 : errno;
    if (int error = InjectedFailure(OsCall::Close)) return error;
    return closed;
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = WriteSome(fd, bytes.data(), bytes.size());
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
    if (InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
    std::size_t used = out.size();
    out.resize(used + sizeHint + 64 * 1024);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t got = ReadSome(fd, &out[used], out.size() - used);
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

// The ways bytes can go from one file to another, best first: inside the kernel, by
// copy_file_range (which file systems that share blocks make a clone of) or by sendfile, and
// last through a buffer of this process.
enum class Transfer { CopyRange, SendFile, Buffer };

// Whether a kernel copy's error says only that this way cannot serve these two files (an older
// kernel, two file systems, a file system without it), so that the next way is to be tried.
bool CannotServe(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// The most one kernel copy is asked for; the kernel may move less, and says how much.
constexpr std::size_t kKernelPiece = std::size_t{1} << 30;
// The buffer of the last way: large enough for few calls, small beside any configuration.
constexpr std::size_t kBufferPiece = 256 * 1024;

// One step of a copy by the given way, reading from offset in in (which moves on) and writing at
// out's own position. The bytes moved, 0 at the end of in, or -1 with errno.
ssize_t CopySome(Transfer way, int in, int out, off_t& offset, std::string& buffer) {
    if (way != Transfer::Buffer) {
        if (int error = InjectedFailure(OsCall::Copy)) {
            errno = error;
            return -1;
        }
#ifdef __linux__
        if (way == Transfer::CopyRange) return ::copy_file_range(in, &offset, out, nullptr, kKernelPiece, 0);
        return ::sendfile(out, in, &offset, kKernelPiece);
#else
        errno = ENOSYS;
        return -1;
#endif
    }
    // The buffer is had once and kept for the later pieces.
    if (buffer.empty()) {
        if (InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
        buffer.resize(kBufferPiece);
    }
    ssize_t got;
    do {
        if (int error = InjectedFailure(OsCall::Read)) {
            errno = error;
            return -1;
        }
        got = ::pread(in, buffer.data(), buffer.size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    if (int error = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        errno = error;
        return -1;
    }
    offset += got;
    return got;
}

// Copies in from its start to its end onto out; 0 or errno. The source is read at an offset of
// its own, so it can be copied again from the start.
int CopyContent(int in, int out) {
    off_t offset = 0;
    Transfer way = Transfer::CopyRange;
    std::string buffer;
    for (;;) {
        ssize_t moved = CopySome(way, in, out, offset, buffer);
        if (moved > 0) continue;
        if (moved == 0) return 0;
        if (errno == EINTR) continue;
        if (way == Transfer::Buffer || !CannotServe(errno)) return errno;
        // Whatever the failed way moved is accounted for in offset and in out's position.
        way = way == Transfer::CopyRange ? Transfer::SendFile : Transfer::Buffer;
    }
}

}  // namespace

void RemoveCreatedFile(const std::string& path) {
    if (InjectedFailure(OsCall::Remove) != 0) return;
    ::unlink(path.c_str());
}

ReadResult ReadWholeFile(const std::string& path) {
    ReadResult result;
    UniqueFd fd(OpenFile(path.c_str(), O_RDONLY));
    if (!fd) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    result.error = StatFile(fd.get(), info);
    if (result.error == 0 && S_ISDIR(info.st_mode)) result.error = EISDIR;
    if (result.error != 0) return result;
    result.error = ReadAll(fd.get(), result.bytes, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    if (result.error != 0) result.bytes.clear();
    return result;
}

FileReader::FileReader(const std::string& path) : handle_(OpenFile(path.c_str(), O_RDONLY)) {
    if (handle_ < 0) {
        error_ = errno;
        return;
    }
    struct stat info {};
    error_ = StatFile(static_cast<int>(handle_), info);
    if (error_ == 0 && S_ISDIR(info.st_mode)) error_ = EISDIR;
}

FileReader::~FileReader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int FileReader::ReadPiece(std::string& piece, std::size_t most) {
    piece.clear();
    if (error_ != 0) return error_;
    // The transfer buffer is had once and kept for the later pieces.
    if (piece.capacity() < most && InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
    piece.resize(most);
    for (;;) {
        ssize_t got = ReadSome(static_cast<int>(handle_), piece.data(), most);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            piece.clear();
            return error_ = errno;
        }
        piece.resize(static_cast<std::size_t>(got));
        return 0;
    }
}

FileReplacement::FileReplacement(const std::string& path) : path_(path), handle_(-1) {
    for (unsigned attempt = 0; handle_ < 0; ++attempt) {
        temporary_ = TemporaryNameFor(path, static_cast<unsigned long>(::getpid()), attempt);
        // 0666 so that the process umask decides, as for any newly created file.
        handle_ = OpenFile(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (handle_ < 0 && (errno != EEXIST || attempt >= 100)) {
            error_ = errno;
            temporary_.clear();
            return;
        }
    }
    // A replaced file keeps its access rights; when they cannot be read, it is not replaced. A
    // link is replaced by a file of the new file's own rights: its target's are someone else's,
    // and the rename puts the new file in place of the link, not of its target.
    struct stat existing {};
    int statError = StatEntry(path, existing);
    if (statError == 0 && S_ISREG(existing.st_mode)) {
        // Root replacing an administrator's file (a password file the web server's user owns)
        // gives the new content the same owner and group, or the site could no longer read it.
        if (::geteuid() == 0 && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
            error_ = ChangeOwner(static_cast<int>(handle_), existing.st_uid, existing.st_gid);
        }
        if (error_ == 0) error_ = ChangeMode(static_cast<int>(handle_), TakenOverMode(existing.st_mode));
    } else if (statError != 0 && statError != ENOENT) {
        error_ = statError;
    }
}

FileReplacement::~FileReplacement() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (!committed_ && !temporary_.empty()) RemoveCreatedFile(temporary_);
}

int FileReplacement::Write(std::string_view bytes) {
    if (error_ == 0) error_ = WriteAll(static_cast<int>(handle_), bytes);
    return error_;
}

int FileReplacement::WriteCopyOf(CopySource& source) {
    if (error_ == 0) error_ = source.error_ != 0 ? source.error_ : CopyContent(static_cast<int>(source.handle_), static_cast<int>(handle_));
    return error_;
}

int FileReplacement::Commit() {
    if (handle_ < 0) return error_;
    if (error_ == 0) {
        error_ = InjectedFailure(OsCall::Flush);
        if (error_ == 0 && ::fsync(static_cast<int>(handle_)) != 0) error_ = errno;
    }
    UniqueFd fd(static_cast<int>(handle_));
    handle_ = -1;
    int closeError = CloseChecked(fd);
    if (error_ == 0) error_ = closeError;
    if (error_ != 0) return error_;
    if ((error_ = InjectedFailure(OsCall::Rename)) != 0) return error_;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return error_ = errno;
    committed_ = true;
    // The rename lives in the folder's own blocks, which are not flushed here: a power cut before
    // they reach the disk brings back the old name (the old content) or none, never a part of the
    // new content. A run that writes several files flushes each folder once, after the last
    // (FlushFolder), instead of once a file.
    return 0;
}

int FlushFolder(const std::string& folder) {
    UniqueFd fd(OpenFile(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd) return errno;
    int error = InjectedFailure(OsCall::Flush);
    // Some file systems cannot flush a folder at all (EINVAL); they have nothing of it to lose.
    if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) error = errno;
    int closeError = CloseChecked(fd);
    return error != 0 ? error : closeError;
}

// A bare name lies in the current folder, and "/x" in the root, not in "".
int FlushFolderOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return FlushFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

int FlushFile(const std::string& path) {
    // Read-only is enough for fsync, and a file without write rights is flushed too.
    UniqueFd fd(OpenFile(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd) return errno;
    int error = InjectedFailure(OsCall::Flush);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    int closeError = CloseChecked(fd);
    return error != 0 ? error : closeError;
}

std::string TemporaryNamePrefix(const std::string& path) { return TemporaryPrefixFor(path, static_cast<unsigned long>(::getpid())); }

int ReplaceFileContent(const std::string& path, std::string_view bytes) {
    FileReplacement replacement(path);
    replacement.Write(bytes);
    return replacement.Commit();
}

CopySource::CopySource(const std::string& path) : path_(path), handle_(OpenFile(path.c_str(), O_RDONLY)) {
    if (handle_ < 0) {
        error_ = errno;
        return;
    }
    struct stat info {};
    error_ = StatFile(static_cast<int>(handle_), info);
    if (error_ == 0 && !S_ISREG(info.st_mode)) error_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    // The copy is the source's bytes under the source's rights, short of what no copy takes over;
    // the umask may narrow them further.
    mode_ = TakenOverMode(info.st_mode);
    group_ = static_cast<long>(info.st_gid);
}

CopySource::~CopySource() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

CopyOutcome CopySource::CopyTo(const std::string& target) {
    if (error_ != 0) return error_ == ENOENT || error_ == ENOTDIR ? CopyOutcome::SourceMissing : CopyOutcome::Failed;
    // Private from its first moment: the source's group may be the web server's, and the copy's
    // own group (this user's) must never read what only that group was to read.
    UniqueFd out(OpenFile(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!out) return errno == EEXIST ? CopyOutcome::TargetExists : CopyOutcome::Failed;
    // From here the target is ours: it goes again on every way out but a complete copy.
    RemovedUnlessKept partial(target);

    int error = CopyContent(static_cast<int>(handle_), out.get());
    mode_t mode = static_cast<mode_t>(mode_);
    if (error == 0) {
        struct stat made {};
        error = StatFile(out.get(), made);
        if (error == 0 && static_cast<long>(made.st_gid) != group_) {
            // A group this user is no member of cannot be given (EPERM); then the group bits
            // would let the wrong group read, and go.
            int denied = ChangeOwner(out.get(), static_cast<uid_t>(-1), static_cast<gid_t>(group_));
            if (denied == EPERM) {
                mode &= ~static_cast<mode_t>(S_IRWXG);
            } else {
                error = denied;
            }
        }
    }
    if (error == 0) error = ChangeMode(out.get(), mode);
    int closeError = CloseChecked(out);
    if (error == 0) error = closeError;
    if (error != 0) return CopyOutcome::Failed;
    partial.Keep();
    return CopyOutcome::Copied;
}

}  // namespace kavrel::os
