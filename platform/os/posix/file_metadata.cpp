#include "os/file_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/fault_injection.h"
#include "os/posix/checked_call.h"

namespace kavrel::os {

std::optional<FileMetadata> MetadataOf(const std::string& path) {
    struct stat info {};
    if (StatEntry(path, info) != 0) return std::nullopt;
    FileMetadata metadata;
    metadata.mode = info.st_mode & 07777;
    metadata.owner = static_cast<long>(info.st_uid);
    metadata.group = static_cast<long>(info.st_gid);
    metadata.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISLNK(info.st_mode)) {
        metadata.isLink = true;
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        metadata.linkTarget.assign(target.data(), static_cast<std::size_t>(length));
    }
    return metadata;
}

int RestoreMetadata(const std::string& path, const FileMetadata& metadata) {
    if (int error = InjectedFailure(OsCall::ChangeMode)) return error;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return errno;
    // Only root may give a file to someone else; for anyone else the file is theirs already.
    bool ownerDiffers = static_cast<long>(now.st_uid) != metadata.owner || static_cast<long>(now.st_gid) != metadata.group;
    if (::geteuid() == 0 && ownerDiffers &&
        ::lchown(path.c_str(), static_cast<uid_t>(metadata.owner), static_cast<gid_t>(metadata.group)) != 0) {
        return errno;
    }
    // Never through a link: one put in the file's place since is not followed.
    if ((now.st_mode & 07777) != metadata.mode &&
        ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(metadata.mode), AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return 0;
}

int MakeLink(const std::string& path, const std::string& target) {
    return CheckedCall(OsCall::Create, [&] { return ::symlink(target.c_str(), path.c_str()); });
}

}  // namespace kavrel::os
