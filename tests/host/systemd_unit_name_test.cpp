// The FastCGI units' instance for an installation folder, as `systemd-escape --path` makes it, the
// socket the unit names after it, and the one line that enables it.
#include "core/web_server/systemd_unit_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace kavrel::host::web {
namespace {

struct EscapeCase {
    const char* folder;
    const char* instance;
};

// Every rule of the escaping, each in a folder of its own.
const EscapeCase kEscapes[] = {
    {"/srv/site/cgi-bin", "srv-site-cgi\\x2dbin"},
    {"/", "-"},
    {"//", "-"},
    {"/srv//site///", "srv-site"},
    {"/srv/./site/.", "srv-site"},
    {"/srv/my site/cgi-bin", "srv-my\\x20site-cgi\\x2dbin"},
    {"/.hidden/x", "\\x2ehidden-x"},
    {"/a/.b", "a-.b"},
    {"/a:b_c.d/E9", "a:b_c.d-E9"},
    {"/-", "\\x2d"},
    {"/a\\b'c\"d", "a\\x5cb\\x27c\\x22d"},
    {"/caf\xc3\xa9", "caf\\xc3\\xa9"},
    {"/~u/$x", "\\x7eu-\\x24x"},
};

TEST(SystemdUnitName, InstanceEscapesThePathAsSystemdDoes) {
    for (const auto& c : kEscapes) {
        EXPECT_EQ(SystemdPathInstance(c.folder), std::string(c.instance)) << c.folder;
    }
}

TEST(SystemdUnitName, RefusesWhatIsNoAbsoluteNormalPath) {
    for (const char* folder : {"", "srv/site", "./site", "/srv/../site", "/srv/site/.."}) {
        EXPECT_FALSE(SystemdPathInstance(folder)) << folder;
        EXPECT_FALSE(SystemdUnitNamesFor(folder)) << folder;
    }
}

TEST(SystemdUnitName, SocketAndEnablingLineQuotedWhereTheNameNeedsIt) {
    const struct {
        const char* folder;
        const char* socket;
        const char* line;
    } cases[] = {
        {"/srv/site/cgi-bin", "/run/kavrel/srv/site/cgi-bin.socket",
         "systemctl enable --now 'kavrel-fastcgi@srv-site-cgi\\x2dbin.socket'"},
        {"//srv/./kavrel/www/", "/run/kavrel/srv/kavrel/www.socket",
         "systemctl enable --now kavrel-fastcgi@srv-kavrel-www.socket"},
        {"/", "/run/kavrel/.socket", "systemctl enable --now kavrel-fastcgi@-.socket"},
        {"/srv/it's", "/run/kavrel/srv/it's.socket", "systemctl enable --now 'kavrel-fastcgi@srv-it\\x27s.socket'"},
    };
    for (const auto& c : cases) {
        const auto names = SystemdUnitNamesFor(c.folder);
        ASSERT_TRUE(names) << c.folder;
        EXPECT_EQ(names->socketPath, c.socket) << c.folder;
        EXPECT_EQ(names->enableLine, c.line) << c.folder;
    }    // A Unix socket's address holds 107 bytes: "/run/kavrel" + folder + ".socket" at most that.
    EXPECT_TRUE(SystemdUnitNamesFor("/" + std::string(107 - 19, 'a')));
    EXPECT_FALSE(SystemdUnitNamesFor("/" + std::string(107 - 18, 'a')));
}

#ifndef _WIN32
// The tool's own answer, for the folders above; nullopt when it is not installed or refuses.
std::optional<std::string> SystemdEscape(const std::string& folder) {
    std::string quoted = "'";
    for (const char c : folder) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* pipe = ::popen(("systemd-escape --path -- " + quoted + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (::pclose(pipe) != 0 || out.empty() || out.back() != '\n') return std::nullopt;
    out.pop_back();
    return out;
}
#endif

TEST(SystemdUnitName, AgreesWithSystemdEscapeWhereItIsInstalled) {
#ifdef _WIN32
    GTEST_SKIP() << "systemd-escape is a Linux tool";
#else
    if (std::system("systemd-escape --path / >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-escape is not installed";
    for (const auto& c : kEscapes) {
        EXPECT_EQ(SystemdEscape(c.folder), std::string(c.instance)) << c.folder;
    }
#endif
}

}  // namespace
}  // namespace kavrel::host::web
