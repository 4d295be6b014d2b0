#include "os/posix/service_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

namespace kavrel::os {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::optional<unsigned> Number(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<unsigned> FindGroup(const std::string& nameOrNumber) {
    if (auto number = Number(nameOrNumber)) return number;
    File file(std::fopen("/etc/group", "re"));
    if (!file) return std::nullopt;
    while (const group* entry = ::fgetgrent(file.get())) {
        if (nameOrNumber == entry->gr_name) return static_cast<unsigned>(entry->gr_gid);
    }
    return std::nullopt;
}

std::optional<ServiceUser> FindUser(const std::string& nameOrNumber) {
    const auto number = Number(nameOrNumber);
    std::optional<ServiceUser> user;
    {
        File file(std::fopen("/etc/passwd", "re"));
        if (!file) return std::nullopt;
        while (const passwd* entry = ::fgetpwent(file.get())) {
            if (number ? entry->pw_uid == *number : nameOrNumber == entry->pw_name) {
                user = ServiceUser{entry->pw_name, static_cast<unsigned>(entry->pw_uid),
                                   static_cast<unsigned>(entry->pw_gid), {static_cast<unsigned>(entry->pw_gid)}};
                break;
            }
        }
    }
    if (!user) return std::nullopt;
    File file(std::fopen("/etc/group", "re"));
    if (!file) return user;
    while (const group* entry = ::fgetgrent(file.get())) {
        for (char** member = entry->gr_mem; member && *member; ++member) {
            const unsigned gid = static_cast<unsigned>(entry->gr_gid);
            if (user->name == *member && std::find(user->groups.begin(), user->groups.end(), gid) == user->groups.end()) {
                user->groups.push_back(gid);
            }
        }
    }
    return user;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

bool IsThisProcessUser(const ServiceUser& user) { return user.uid == ::geteuid(); }

int BecomeUser(const ServiceUser& user) {
    std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    if (::setgroups(groups.size(), groups.data()) != 0) return errno;
    if (::setgid(user.gid) != 0) return errno;
    if (::setuid(user.uid) != 0) return errno;
    // A drop that could be undone is no drop.
    if (user.uid != 0 && ::setuid(0) == 0) return EPERM;
    return 0;
}

}  // namespace kavrel::os
