/*
 * Turns an installation folder into the instance part of a systemd unit name, using systemd's path
 * escaping, and builds the socket path and enable command from it. The path is first split into
 * names, then each byte is kept or escaped. A folder with no such form gives no value, which
 * passes on to the caller.
 */
#include "web_server/systemd_unit_name.h"

#include <algorithm>
#include <vector>

namespace kavrel::host::web {
namespace {

// '-' is not kept: it stands for '/' in an instance, so one inside a name has to be escaped to
// stay distinct.
bool KeptAsItIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '.';
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
}

// A word the shell takes as it is; anything else goes inside '...' (an instance never holds a
// quote: it is escaped as \x27).
std::string ShellWord(const std::string& word) {
    for (const unsigned char c : word) {
        if (!KeptAsItIs(c) && c != '-' && c != '@' && c != '/') return "'" + word + "'";
    }
    return word;
}

}  // namespace

// Doubled and trailing slashes vanish: "/srv//my-app/" splits into "srv" and "my-app" and gives
// srv-my\x2dapp.
std::optional<std::string> SystemdPathInstance(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t start = 0; start < folder.size();) {
        // After the last name find returns npos; the minimum turns that into the size, so start
        // passes it and the loop ends.
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string name = folder.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    // Only the root folder leaves no names, also when written "//" or "/.".
    if (names.empty()) return "-";
    std::string instance;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) instance += '-';
        for (std::size_t j = 0; j < names[i].size(); ++j) {
            const auto c = static_cast<unsigned char>(names[i][j]);
            // Only the instance's first byte: systemd would take a unit name beginning with "."
            // for a hidden file.
            if (KeptAsItIs(c) && !(c == '.' && instance.empty())) {
                instance += static_cast<char>(c);
            } else {
                AppendEscaped(instance, c);
            }
        }
    }
    return instance;
}

std::optional<SystemdUnitNames> SystemdUnitNamesFor(const std::string& installationFolder) {
    auto instance = SystemdPathInstance(installationFolder);
    if (!instance) return std::nullopt;
    SystemdUnitNames names;
    names.socketPath = "/run/kavrel/" + *instance + ".socket";
    names.enableLine = "systemctl enable --now " + ShellWord("kavrel-fastcgi@" + *instance + ".socket");
    // Moved last, because both strings above still read it.
    names.instance = std::move(*instance);
    return names;
}

}  // namespace kavrel::host::web
