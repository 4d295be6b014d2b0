/*
 * Table tests pin the slash and drive helpers to exact outputs. Slash rewriting runs through both
 * the overload that edits a buffer and the one returning a string, so the two cannot drift apart.
 */
#include "core/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrel {
namespace {

TEST(NormalizeSlashes, RewritesBackslashesInPlace) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"", ""}, Case{"C:/www/cgi-bin", "C:/www/cgi-bin"}, Case{"C:\\www\\cgi-bin", "C:/www/cgi-bin"},
                   Case{"\\\\server\\share\\", "//server/share/"}, Case{"no slashes", "no slashes"}}) {
        std::string buffer = c.in;
        NormalizeSlashes(buffer.data());
        EXPECT_EQ(buffer, c.out);
        EXPECT_EQ(NormalizeSlashes(std::string(c.in)), c.out);
    }
}

TEST(NormalizeSlashes, StopsAtTerminatorAndAcceptsNull) {
    char buffer[] = "a\\b\0c\\d";
    NormalizeSlashes(buffer);
    // The array holds seven bytes before its own terminator, so the comparison reaches past the
    // embedded NUL and shows that the second backslash stays.
    EXPECT_EQ(std::string(buffer, sizeof buffer - 1), std::string("a/b\0c\\d", 7));
    NormalizeSlashes(static_cast<char*>(nullptr));
}

TEST(DriveStrip, DropsOnlyADriveLetterAndColon) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A drive needs a letter before the colon: "1:/x" stays whole, while "C:" becomes empty.
    for (Case c : {Case{"C:/www/kavrel/main.pl", "/www/kavrel/main.pl"}, Case{"d:/x", "/x"}, Case{"C:", ""},
                   Case{"/srv/kavrel/main.pl", "/srv/kavrel/main.pl"}, Case{"//server/share", "//server/share"},
                   Case{"blat/blat.exe", "blat/blat.exe"}, Case{"1:/x", "1:/x"}, Case{"C", "C"}, Case{"", ""}}) {
        EXPECT_EQ(DriveStrip(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace kavrel
