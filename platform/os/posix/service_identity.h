// Who a service runs as: the users and groups of the system's own files (/etc/passwd and
// /etc/group, read without the name service, so that the static launcher needs no shared
// library to read them), and the drop from root to one of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::os {

struct ServiceUser {
    std::string name;
    unsigned uid = 0;
    unsigned gid = 0;                  // the primary group
    std::vector<unsigned> groups;      // every group that lists the user, the primary one first
};

// A group by name or number; nullopt when /etc/group has no such name.
std::optional<unsigned> FindGroup(const std::string& nameOrNumber);
// A user by name or number; nullopt when /etc/passwd has no such user.
std::optional<ServiceUser> FindUser(const std::string& nameOrNumber);

bool RunningAsRoot();
bool IsThisProcessUser(const ServiceUser& user);
// Takes the user's groups, group and user for good. 0, or the system's error code.
[[nodiscard]] int BecomeUser(const ServiceUser& user);

}  // namespace kavrel::os
