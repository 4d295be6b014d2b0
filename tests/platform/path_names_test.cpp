// The names a path may hold, in both styles, on every platform: what Windows takes as a device,
// a data stream or another name is refused in its style and is an ordinary POSIX name.
#include <gtest/gtest.h>

#include <string>

#include "rules/path_names.h"

namespace kavrel {
namespace {

constexpr PathStyle kWindows = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

struct Refused {
    const char* path;
    NameFault fault;
    const char* name;  // the name (or the prefix) the check names
};

const Refused kRefusedOnWindows[] = {
    // Device names in any component, in any case, with or without an extension: Windows 10 and
    // earlier read only the part before the first dot (blanks before it dropped) or a colon.
    {"C:\\k2\\NUL", NameFault::DeviceName, "NUL"},
    {"C:\\k2\\nul", NameFault::DeviceName, "nul"},
    {"C:\\k2\\NUL.txt", NameFault::DeviceName, "NUL.txt"},
    {"C:\\k2\\nul.d", NameFault::DeviceName, "nul.d"},
    {"C:\\k2\\Nul.tar.gz", NameFault::DeviceName, "Nul.tar.gz"},
    {"C:\\k2\\aux.txt", NameFault::DeviceName, "aux.txt"},
    {"C:\\k2\\PRN", NameFault::DeviceName, "PRN"},
    {"C:\\CON\\x", NameFault::DeviceName, "CON"},
    {"C:\\COM1", NameFault::DeviceName, "COM1"},
    {"C:\\com9\\cgi-bin", NameFault::DeviceName, "com9"},
    {"C:\\k2\\LPT1", NameFault::DeviceName, "LPT1"},
    {"C:\\k2\\lpt9.log", NameFault::DeviceName, "lpt9.log"},
    {"C:\\k2\\CON .txt", NameFault::DeviceName, "CON .txt"},
    {"C:\\k2\\NUL ", NameFault::DeviceName, "NUL "},
    {"C:\\k2\\nul.", NameFault::DeviceName, "nul."},
    {"C:\\k2\\COM1:", NameFault::DeviceName, "COM1:"},
    // The superscript digits one to three, in Windows-1252 and in UTF-8.
    {"C:\\k2\\COM\xB9", NameFault::DeviceName, "COM\xB9"},
    {"C:\\k2\\com\xB2", NameFault::DeviceName, "com\xB2"},
    {"C:\\k2\\LPT\xB3.txt", NameFault::DeviceName, "LPT\xB3.txt"},
    {"C:\\k2\\LPT\xC2\xB9", NameFault::DeviceName, "LPT\xC2\xB9"},
    {"C:\\k2\\COM\xC2\xB3", NameFault::DeviceName, "COM\xC2\xB3"},
    // Wherever the path starts.
    {"C:/k2/aux", NameFault::DeviceName, "aux"},
    {"C:NUL", NameFault::DeviceName, "NUL"},
    {"NUL", NameFault::DeviceName, "NUL"},
    {"k2\\con\\x", NameFault::DeviceName, "con"},
    {"\\\\server\\share\\con", NameFault::DeviceName, "con"},
    // Windows drops a trailing dot or blank, so the folder made would have another name.
    {"C:\\k2.", NameFault::TrailingDot, "k2."},
    {"C:\\k2\\x.\\y", NameFault::TrailingDot, "x."},
    {"C:\\k2\\...", NameFault::TrailingDot, "..."},
    {"C:\\k2 ", NameFault::TrailingBlank, "k2 "},
    {"C:\\k2\\x. ", NameFault::TrailingBlank, "x. "},
    {"C:\\k2\\ \\x", NameFault::TrailingBlank, " "},
    // A colon past the drive names a data stream of the file before it.
    {"C:\\k2\\a:b", NameFault::Colon, "a:b"},
    {"C:\\k2\\a::$DATA", NameFault::Colon, "a::$DATA"},
    {"C:\\k2:s\\x", NameFault::Colon, "k2:s"},
    {"C:\\k2\\:s", NameFault::Colon, ":s"},
    {"1:\\x", NameFault::Colon, "1:"},
    // Characters Windows allows in no name.
    {"C:\\a?b", NameFault::ForbiddenCharacter, "a?b"},
    {"C:\\k2\\*", NameFault::ForbiddenCharacter, "*"},
    {"C:\\a<b", NameFault::ForbiddenCharacter, "a<b"},
    {"C:\\a>b", NameFault::ForbiddenCharacter, "a>b"},
    {"C:\\a|b", NameFault::ForbiddenCharacter, "a|b"},
    {"C:\\a\"b", NameFault::ForbiddenCharacter, "a\"b"},
    {"C:\\a\tb", NameFault::ForbiddenCharacter, "a\tb"},
    // Prefixes that take the path past these rules, with either separator.
    {"\\\\?\\C:\\k2", NameFault::VerbatimPrefix, "\\\\?\\"},
    {"//?/C:/k2", NameFault::VerbatimPrefix, "//?/"},
    {"\\\\?\\UNC\\server\\share", NameFault::VerbatimPrefix, "\\\\?\\"},
    {"\\??\\C:\\k2", NameFault::VerbatimPrefix, "\\??\\"},
    {"\\\\.\\C:\\k2", NameFault::DevicePrefix, "\\\\.\\"},
    {"\\\\.\\NUL", NameFault::DevicePrefix, "\\\\.\\"},
    {"\\\\.", NameFault::DevicePrefix, "\\\\."},
};

TEST(CheckPathNames, RefusesWhatWindowsWouldNotTakeAsTheNameWritten) {
    for (const Refused& c : kRefusedOnWindows) {
        NameCheck check = CheckPathNames(c.path, kWindows);
        EXPECT_EQ(check.fault, c.fault) << c.path;
        EXPECT_EQ(check.name, c.name) << c.path;
    }
}

TEST(CheckPathNames, AcceptsTheNearMissesWindowsKeepsAsWritten) {
    const char* accepted[] = {
        "C:\\k2\\CONSOLE", "C:\\k2\\CON1", "C:\\k2\\NULL", "C:\\k2\\AUXILIARY", "C:\\k2\\PRN2",
        "C:\\k2\\COM10", "C:\\k2\\LPT10", "C:\\k2\\COM", "C:\\k2\\LPT",
        // COM0 and LPT0 were never devices; nor is a superscript other than one to three.
        "C:\\k2\\COM0", "C:\\k2\\LPT0", "C:\\k2\\COM\xBC", "C:\\k2\\COM\xC2\xB4", "C:\\k2\\COM\xB9\xB9",
        // A device name as the extension, or after a leading dot, is a name of its own.
        "C:\\k2\\x.nul", "C:\\k2\\file.aux", "C:\\k2\\.con", "C:\\k2\\nulx.txt",
        // "." and ".." are the folder and its parent; the drive's colon and a trailing separator.
        "C:\\k2\\.", "C:\\k2\\..\\x", "C:\\k2\\", "C:\\", "C:", "C:k2", "c:/k2/x",
        "C:\\Program Files\\Kavrel", "C:\\k2\\.hidden", "C:\\k2\\a.b.c", "C:\\k2\\x$", "C:\\k2\\ lead",
        // The server and the share are not folders of the path.
        "\\\\server\\share\\x", "\\\\server.\\share", "\\\\server\\share \\x", "//server/share/x",
        "", "k2\\cgi-bin",
    };
    for (const char* path : accepted) {
        NameCheck check = CheckPathNames(path, kWindows);
        EXPECT_EQ(check.fault, NameFault::None) << path << ": " << check.name;
        EXPECT_EQ(PathNameProblem(path, kWindows), "") << path;
    }
}

TEST(CheckPathNames, TakesEveryNameAsAnOrdinaryOneInPosixStyle) {
    for (const Refused& c : kRefusedOnWindows) {
        EXPECT_EQ(CheckPathNames(c.path, kPosix).fault, NameFault::None) << c.path;
    }
    for (const char* path : {"/srv/NUL", "/srv/aux.txt", "/srv/a:b", "/srv/x.", "/srv/x ", "/srv/a?b"}) {
        EXPECT_EQ(PathNameProblem(path, kPosix), "") << path;
    }
}

TEST(PathNameProblem, NamesTheNameAndSaysWhatWindowsWouldDoWithIt) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"C:\\k2\\NUL", "the name \"NUL\" is a Windows device name, for which Windows opens the device, never a "
                        "folder or file"},
        {"C:\\k2\\aux.txt", "the name \"aux.txt\" is a Windows device name, for which Windows opens the device AUX "
                            "whatever follows it, never a folder or file"},
        {"C:\\k2.", "the name \"k2.\" ends in a dot, which Windows drops, so it would use the name \"k2\""},
        {"C:\\k2\\x \\y", "the name \"x \" ends in a blank, which Windows drops, so it would use the name \"x\""},
        {"C:\\k2\\...", "the name \"...\" ends in a dot, which Windows drops, leaving no name"},
        {"C:\\k2\\a:b", "the name \"a:b\" holds a colon, which Windows takes as the start of a data stream's name "
                        "(a stream of \"a\"), not as part of a name"},
        {"C:\\k2\\:b", "the name \":b\" holds a colon, which Windows takes as the start of a data stream's name, not "
                       "as part of a name"},
        {"C:\\a?b", "the name \"a?b\" holds the character ?, which Windows does not allow in a name"},
        {"C:\\a\x1f", "the name \"a\x1f\" holds the control character 0x1F, which Windows does not allow in a name"},
        {"\\\\?\\C:\\k2", "the path starts with \\\\?\\, which has Windows take it without its checks and "
                          "conversions; give a plain path such as C:\\Kavrel"},
        {"\\\\.\\C:\\k2", "the path starts with \\\\.\\, which names a device, not a folder or file; give a plain "
                          "path such as C:\\Kavrel"},
    };
    for (const Case& c : cases) EXPECT_EQ(PathNameProblem(c.path, kWindows), c.text) << c.path;
}

}  // namespace
}  // namespace kavrel
