// Folders and the kinds of paths.
#include "os/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/created_file.h"
#include "os/fault_injection.h"
#include "os/posix/checked_call.h"

namespace kavrel::os {

// Follows symbolic links, so a link to a folder is a Directory and a link whose target is gone is
// Missing.
PathKind KindOf(const std::string& path) {
    struct stat info {};
    if (int error = CheckedCall(OsCall::Stat, [&] { return ::stat(path.c_str(), &info); })) {
        // Puts the error back into errno, where a caller that gets Unknown can read the reason.
        errno = error;
        // ENOTDIR counts as Missing too: if "a" is a regular file, nothing can exist at "a/b".
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
    }
    if (S_ISREG(info.st_mode)) return PathKind::File;
    if (S_ISDIR(info.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

int MakeDirectory(const std::string& path) {
    return CheckedCall(OsCall::MakeDirectory, [&] { return ::mkdir(path.c_str(), 0777); });
}

int RemoveFile(const std::string& path) {
    return CheckedCall(OsCall::Remove, [&] { return ::unlink(path.c_str()); });
}

int RemoveEmptyDirectory(const std::string& path) {
    return CheckedCall(OsCall::RemoveDirectory, [&] { return ::rmdir(path.c_str()); });
}

// Returns 0 or an errno value; a name already taken at the target gives EEXIST and leaves both
// names as they were.
int MoveToFreeName(const std::string& from, const std::string& to) {
    if (int error = InjectedFailure(OsCall::Rename)) return error;
#ifdef RENAME_NOREPLACE
    // The kernel checks the name and renames in one step, so nothing can take the name in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // A file system that cannot refuse to replace (EINVAL) is served by a look first.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    struct stat info {};
    // lstat instead of stat, so that a dangling link at the target still counts as a taken name.
    if (::lstat(to.c_str(), &info) == 0) return EEXIST;
    // Only ENOENT shows that the name is free. After any other error the rename below might
    // replace something, so it is not tried.
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Inode numbers are unique only within one file system, hence the pair with the device. Two hard
// links to one file give equal identities.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (CheckedCall(OsCall::Stat, [&] { return ::stat(path.c_str(), &info); }) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string TemporaryNamePrefix(const std::string& path, unsigned long processId) {
    return TemporaryPrefixFor(path, processId);
}

bool IsTemporaryName(const std::string& fileName) { return fileName.rfind(kTemporaryMark, 0) == 0; }

// Gives bare names of regular files, links to them included. On an error the list is empty, so a
// partial listing can't pass for a whole one.
Listing ListFiles(const std::string& directory) {
    Listing listing;
    if ((listing.error = InjectedFailure(OsCall::List)) != 0) return listing;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        listing.error = errno;
        return listing;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        int error = CheckedCall(OsCall::Stat, [&] { return ::stat((directory + "/" + name).c_str(), &info); });
        // A name that went meanwhile is no longer listed; one the system would not describe
        // makes the listing incomplete, which the caller must know.
        if (error == ENOENT) continue;
        if (error != 0) {
            listing.error = error;
            listing.files.clear();
            return listing;
        }
        if (S_ISREG(info.st_mode)) listing.files.push_back(name);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

int ProbeCreateFileIn(const std::string& directory) {
    std::string probe = directory + "/.kavrel-install-probe-" + std::to_string(::getpid());
    if (int error = InjectedFailure(OsCall::Create)) return error;
    // O_EXCL keeps an existing file of this name from being opened, and the EEXIST return below
    // leaves it in place.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? 0 : errno;
    ::close(fd);
    // A probe that stays behind would be a file the installation left that nobody asked for.
    return RemoveFile(probe);
}

}  // namespace kavrel::os
