// The systemd units of kavrelrun's FastCGI mode for one installation: kavrel-fastcgi@.socket and
// kavrel-fastcgi@.service are templates whose instance is the installation folder's path, escaped
// as `systemd-escape --path` escapes it, so that the units give the folder back (%f) to the
// service's command line and name the socket after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kavrel::host::web {

inline constexpr const char* kSocketFolder = "/run/kavrel";
// What a Unix socket's address holds, its terminator left out.
inline constexpr std::size_t kLongestSocketPath = 107;

struct SystemdUnitNames {
    std::string instance;    // srv-site-cgi\x2dbin for /srv/site/cgi-bin
    std::string socketPath;  // /run/kavrel/srv/site/cgi-bin.socket, the socket unit's ListenStream=/run/kavrel%f.socket
    std::string enableLine;  // systemctl enable --now 'kavrel-fastcgi@INSTANCE.socket'
};

// The instance of an absolute folder: repeated and surrounding slashes and "." components
// dropped, each "/" between names as "-", every byte outside [A-Za-z0-9:_.] and a leading "." as
// \xNN; "/" itself is "-". nullopt for a path that is not absolute or has a ".." component,
// which systemd-escape refuses too.
std::optional<std::string> SystemdPathInstance(const std::string& folder);

// The names for an installation folder; nullopt where SystemdPathInstance has none, or where
// the socket's path would be too long for a Unix socket.
std::optional<SystemdUnitNames> SystemdUnitNamesFor(const std::string& installationFolder);

}  // namespace kavrel::host::web
