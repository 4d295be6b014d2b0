#include "os/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "os/error_text.h"
#include "os/fault_injection.h"
#include "os/posix/checked_call.h"
#include "rules/path_text.h"

namespace kavrel::os {
namespace {

std::optional<gid_t> GroupId(const std::string& name) {
    std::vector<char> buffer(16 * 1024);
    group entry {};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

std::string GroupName(gid_t id) {
    std::vector<char> buffer(16 * 1024);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return "group " + std::to_string(id);
    }
    return std::string("group ") + found->gr_name;
}

std::string OwnerName(uid_t id) {
    std::vector<char> buffer(16 * 1024);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return "user " + std::to_string(id);
    }
    return found->pw_name;
}

int ChangeGroup(const std::string& path, gid_t group) {
    return CheckedCall(OsCall::ChangeMode, [&] { return ::lchown(path.c_str(), static_cast<uid_t>(-1), group); });
}

// Never through a link: a link planted in place of a file the run wrote fails the change.
int ChangeMode(const std::string& path, mode_t mode) {
    return CheckedCall(OsCall::ChangeMode, [&] { return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW); });
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string CheckReader(const std::string& reader) {
    const std::optional<gid_t> id = GroupId(reader);
    if (!id) return "there is no group " + reader + " on this system";
    if (::geteuid() == 0 || ::getegid() == *id) return {};
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (count >= 0 && std::find(groups.begin(), groups.begin() + count, *id) != groups.begin() + count) return {};
    // Found now rather than when the first file is given to the group, half-way through.
    return "this user may not give files to the group " + reader +
           ": run kavrel-install as root, or as a member of " + reader;
}

PrivateCreation::PrivateCreation() : previous_(::umask(077)) {}
PrivateCreation::~PrivateCreation() { ::umask(static_cast<mode_t>(previous_)); }

int MakeOwnerOnly(const std::string& path) { return ChangeMode(path, 0600); }

void UseStandardCreationModes() { ::umask(022); }

int GiveFolderItsOwnAccess(const std::string&, const std::string&) { return 0; }

int SetFileMode(const std::string& path, unsigned mode) { return ChangeMode(path, static_cast<mode_t>(mode)); }

int MakeSecret(const std::string& path, const std::string& reader, bool keepGroup, std::string& whoCanRead) {
    struct stat file {};
    if (int error = StatEntry(path, file)) return error;
    if (!S_ISREG(file.st_mode)) return EINVAL;
    // Private first, so that no moment passes with the wrong group able to read it.
    if (int error = ChangeMode(path, 0600)) return error;

    std::optional<gid_t> group;
    if (!reader.empty()) {
        group = GroupId(reader);
        if (!group) return EINVAL;
    } else if (keepGroup) {
        group = file.st_gid;
    } else {
        struct stat folder {};
        std::string parent = ParentOf(path, PathStyle::Posix);
        if (int error = StatEntry(parent.empty() ? "." : parent, folder)) return error;
        group = folder.st_gid;
    }
    int error = *group == file.st_gid ? 0 : ChangeGroup(path, *group);
    if (error == EPERM && reader.empty()) {
        // Not ours to give to the folder's group: the owner alone reads it.
        whoCanRead = OwnerName(file.st_uid) + " only";
        return 0;
    }
    if (error != 0) return error;
    if ((error = ChangeMode(path, 0640)) != 0) return error;
    whoCanRead = OwnerName(file.st_uid) + " and " + GroupName(*group);
    return 0;
}

int ShareWithGroup(const std::string& path, const std::string& reader) {
    std::optional<gid_t> group = GroupId(reader);
    if (!group) return EINVAL;
    struct stat info {};
    if (int error = StatEntry(path, info)) return error;
    if (int error = ChangeGroup(path, *group)) return error;
    mode_t add = S_ISDIR(info.st_mode) ? (S_IRGRP | S_IXGRP) : S_IRGRP;
    return ChangeMode(path, (info.st_mode & 0777 & ~static_cast<mode_t>(S_IWOTH)) | add);
}

std::string NotWrittenByThisUser(const std::string& path) {
    struct stat info {};
    if (int error = StatEntry(path, info)) return "cannot look at it: " + ErrorText(error);
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_uid != ::geteuid()) return "it belongs to " + OwnerName(info.st_uid) + ", not to " + OwnerName(::geteuid());
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it (mode " + ModeText(info.st_mode) + ")";
    return {};
}

FolderAccess AccessOf(const std::string& folder) {
    FolderAccess access;
    struct stat info {};
    // The folder itself: a link in its place is followed by every later step, so its target is
    // what counts, and the link's own folder is checked as the one above.
    if (int error = CheckedCall(OsCall::Stat, [&] { return ::stat(folder.c_str(), &info); })) {
        access.error = error;
        return access;
    }
    access.ownedByRoot = info.st_uid == 0;
    access.ownedByThisUserOrRoot = access.ownedByRoot || info.st_uid == ::geteuid();
    access.othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    access.sticky = (info.st_mode & S_ISVTX) != 0;
    access.mode = static_cast<unsigned>(info.st_mode & 07777);
    access.owner = OwnerName(info.st_uid);
    access.remedy = "chmod go-w " + folder;
    return access;
}

bool MayWriteIn(const std::string& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

}  // namespace kavrel::os
