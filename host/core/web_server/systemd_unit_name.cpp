/*
 * Derives from an installation folder's path the instance name, socket path and enabling command
 * of its systemd units. Both functions split the path at its slashes alike, but the instance joins
 * the names escaped, while the socket path keeps them as plain text. The second function relies on
 * the first to refuse unusable paths, so it calls it before anything else.
 */
#include "core/web_server/systemd_unit_name.h"

#include "core/web_server/web_server_config.h"

#include <algorithm>
#include <vector>

namespace kavrel::host::web {
namespace {

bool KeptAsItIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '.';
}

// Two hex digits, high half first: a dash (0x2d) becomes \x2d. The unsigned parameter keeps both
// indexes within 0 to 15.
void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
}

}  // namespace

std::optional<std::string> SystemdPathInstance(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t start = 0; start < folder.size();) {
        // Without a further slash, find returns npos, which min turns into the size; the last name
        // is still taken and the loop then ends.
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string name = folder.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    if (names.empty()) return "-";
    std::string instance;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A dash inside a name is escaped, so a bare one always separates names.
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
    // The socket unit's ListenStream=/run/kavrel%f.socket: the folder as systemd gives it back
    // (%f), so that the path holds none of the instance's \xNN escapes, which not every web
    // server's configuration can hold.
    std::string folder;
    // Needs no test for "..", since SystemdPathInstance has already refused it.
    for (std::size_t start = 0; start < installationFolder.size();) {
        const std::size_t end = std::min(installationFolder.find('/', start), installationFolder.size());
        const std::string name = installationFolder.substr(start, end - start);
        if (!name.empty() && name != ".") folder += "/" + name;
        start = end + 1;
    }
    names.socketPath = std::string(kSocketFolder) + (folder.empty() ? "/" : folder) + ".socket";
    if (names.socketPath.size() > kLongestSocketPath) return std::nullopt;
    // An escape's backslash makes ShellWord quote the unit name, so the shell leaves it intact.
    names.enableLine = "systemctl enable --now " + ShellWord("kavrel-fastcgi@" + *instance + ".socket");
    names.instance = std::move(*instance);
    return names;
}

}  // namespace kavrel::host::web
