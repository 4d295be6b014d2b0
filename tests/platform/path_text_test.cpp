// Path text in both styles, on every platform: the style is an argument, so the Windows rules are
// held to their cases on Linux too, and the other way round.
#include <gtest/gtest.h>

#include <string>

#include "rules/path_text.h"

namespace kavrel {
namespace {

constexpr PathStyle kWindows = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

std::string StyleName(PathStyle style) { return style == kWindows ? "Windows" : "POSIX"; }

TEST(IsAbsolutePath, KnowsADriveRootAShareAndTheRootFolderEachInItsStyle) {
    struct Case {
        const char* path;
        PathStyle style;
        bool absolute;
    } cases[] = {
        {"C:\\", kWindows, true},
        {"c:\\www", kWindows, true},
        {"C:/www", kWindows, true},
        {"\\\\server\\share", kWindows, true},
        {"//server/share/x", kWindows, true},
        // Relative to the current directory of a drive, or to the current drive's root.
        {"C:", kWindows, false},
        {"C:www", kWindows, false},
        {"\\www", kWindows, false},
        {"/www", kWindows, false},
        {"1:\\www", kWindows, false},
        {"www", kWindows, false},
        {"", kWindows, false},
        {"/", kPosix, true},
        {"/srv/www", kPosix, true},
        {"srv/www", kPosix, false},
        {"C:\\www", kPosix, false},
        {"\\\\server\\share", kPosix, false},
        {"", kPosix, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAbsolutePath(c.path, c.style), c.absolute) << StyleName(c.style) << " " << c.path;
    }
}

TEST(MakeAbsolute, ResolvesARelativePathAgainstTheCurrentDirectoryAndLeavesAnAbsoluteOne) {
    struct Case {
        const char* path;
        const char* currentDirectory;
        PathStyle style;
        const char* absolute;
    } cases[] = {
        {"/srv/x", "/cwd", kPosix, "/srv/x"},
        {"x/y", "/cwd", kPosix, "/cwd/x/y"},
        {"x", "/", kPosix, "/x"},
        {"x", "/cwd/", kPosix, "/cwd/x"},
        {"C:\\x", "D:\\cwd", kWindows, "C:\\x"},
        {"c:/x", "D:\\cwd", kWindows, "c:/x"},
        {"\\\\server\\share", "D:\\cwd", kWindows, "\\\\server\\share"},
        {"x\\y", "D:\\cwd\\", kWindows, "D:\\cwd\\x\\y"},
        {"x", "D:\\", kWindows, "D:\\x"},
        {"x", "\\\\server\\share\\cwd", kWindows, "\\\\server\\share\\cwd\\x"},
        // From the root of the current directory's drive, or of its share.
        {"\\x", "D:\\cwd", kWindows, "D:\\x"},
        {"/x", "d:\\cwd\\y", kWindows, "d:/x"},
        {"\\x", "\\\\server\\share\\cwd", kWindows, "\\\\server\\share\\x"},
        {"\\x", "\\\\server\\share", kWindows, "\\\\server\\share\\x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeAbsolute(c.path, c.currentDirectory, c.style), c.absolute)
            << StyleName(c.style) << " " << c.path << " in " << c.currentDirectory;
    }
}

TEST(JoinPath, PutsOneSeparatorOfTheStyleBetweenUnlessTheFolderEndsInOne) {
    struct Case {
        const char* directory;
        PathStyle style;
        const char* joined;  // with the name "x"
    } cases[] = {
        {"C:\\www", kWindows, "C:\\www\\x"},
        {"C:\\www\\", kWindows, "C:\\www\\x"},
        {"C:\\www/", kWindows, "C:\\www/x"},
        {"C:\\", kWindows, "C:\\x"},
        {"\\\\server\\share", kWindows, "\\\\server\\share\\x"},
        {"", kWindows, "x"},
        {"/srv", kPosix, "/srv/x"},
        {"/srv/", kPosix, "/srv/x"},
        {"/", kPosix, "/x"},
        {"srv\\", kPosix, "srv\\/x"},  // a backslash is part of a POSIX name
        {"", kPosix, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinPath(c.directory, "x", c.style), c.joined) << StyleName(c.style) << " " << c.directory;
    }
}

TEST(FileNameOf, IsWhatFollowsTheLastSeparatorOfTheStyle) {
    struct Case {
        const char* path;
        PathStyle style;
        const char* name;
    } cases[] = {
        {"C:\\www\\main.pl", kWindows, "main.pl"},
        {"C:/www/main.pl", kWindows, "main.pl"},
        {"main.pl", kWindows, "main.pl"},
        {"C:\\www\\", kWindows, ""},
        {"/srv/www/main.pl", kPosix, "main.pl"},
        {"/srv/a\\b.pl", kPosix, "a\\b.pl"},  // a backslash is part of a POSIX name
        {"main.pl", kPosix, "main.pl"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameOf(c.path, c.style), c.name) << StyleName(c.style) << " " << c.path;
    }
}

TEST(ParentOf, IsTheFolderWithoutItsTrailingSeparatorButARootKeepsItsOwn) {
    struct Case {
        const char* path;
        PathStyle style;
        const char* parent;
    } cases[] = {
        {"C:\\www\\cgi-bin", kWindows, "C:\\www"},
        {"C:\\www\\cgi-bin\\\\", kWindows, "C:\\www"},
        {"C:\\www", kWindows, "C:\\"},
        {"C:\\www\\", kWindows, "C:\\"},
        {"C:/www", kWindows, "C:/"},
        {"C:\\www/cgi-bin", kWindows, "C:\\www"},
        {"\\\\server\\share\\x", kWindows, "\\\\server\\share"},
        {"\\\\server\\share\\x\\", kWindows, "\\\\server\\share"},
        {"\\\\server\\share\\x\\y", kWindows, "\\\\server\\share\\x"},
        {"//server/share/x", kWindows, "//server/share"},
        {"www\\cgi-bin", kWindows, "www"},
        {"a\\b", kWindows, "a"},
        {"a/b", kWindows, "a"},
        {"/srv/www/cgi-bin", kPosix, "/srv/www"},
        {"/srv/www//", kPosix, "/srv"},
        {"/srv", kPosix, "/"},
        {"/srv/", kPosix, "/"},
        {"srv/www", kPosix, "srv"},
        {"a/b", kPosix, "a"},
        {"srv\\www/x", kPosix, "srv\\www"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentOf(c.path, c.style), c.parent) << StyleName(c.style) << " " << c.path;
    }
}

TEST(ParentOf, IsEmptyForARootADriveAShareOrABareName) {
    struct Case {
        const char* path;
        PathStyle style;
    } cases[] = {
        {"C:\\", kWindows},
        {"C:", kWindows},
        {"C:/", kWindows},
        {"\\\\server\\share", kWindows},
        {"\\\\server\\share\\", kWindows},
        {"//server/share", kWindows},
        {"\\\\server", kWindows},
        {"\\", kWindows},
        {"/", kWindows},
        {"www", kWindows},
        {"", kWindows},
        {"/", kPosix},
        {"//", kPosix},
        {"srv", kPosix},
        {"C:\\www", kPosix},  // one POSIX name
        {"", kPosix},
    };
    for (const Case& c : cases) EXPECT_EQ(ParentOf(c.path, c.style), "") << StyleName(c.style) << " " << c.path;
}

}  // namespace
}  // namespace kavrel
