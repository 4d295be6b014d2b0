// The bytes of placed scripts, bootstrap lines and the missing-source warning.
#include <gtest/gtest.h>

#include <string>

#include "core/placement.h"

namespace kavrel {
namespace {

struct BootstrapCase {
    const char* scriptPath;
    const char* line;
};

TEST(BootstrapLine, NamesTheScriptWithoutItsDriveInsideAPerlString) {
    const BootstrapCase cases[] = {
        {"C:\\www\\kavrel\\main.pl", "do \"/www/kavrel/main.pl\""},
        {"D:/kavrel/main.pl", "do \"/kavrel/main.pl\""},
        {"/opt/kavrel/main.pl", "do \"/opt/kavrel/main.pl\""},  // a POSIX install keeps its path whole
        {"\\\\server\\share\\main.pl", "do \"//server/share/main.pl\""},
        {"main.pl", "do \"main.pl\""},
        {"C:", "do \"\""},
        {"C", "do \"C\""},
        {"", "do \"\""},
        // Perl would expand $ and @ and end the string at a quote: each is escaped.
        {"C:\\costs$HOME\\main.pl", "do \"/costs\\$HOME/main.pl\""},
        {"C:\\user@example\\@INC.pl", "do \"/user\\@example/\\@INC.pl\""},
        {"/x/a\".pl\";system(\"id\");\"", "do \"/x/a\\\".pl\\\";system(\\\"id\\\");\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(BootstrapLine(c.scriptPath), c.line) << c.scriptPath;
}

TEST(BootstrapLine, APlainDrivePathGivesTwentyBytesWithoutALineBreak) {
    std::string line = BootstrapLine("D:\\kavrel\\main.pl");
    EXPECT_EQ(line, "do \"/kavrel/main.pl\"");
    EXPECT_EQ(line.size(), 20u);
}

TEST(MissingSourceMessage, NamesTheSourceAsPassed) {
    EXPECT_EQ(MissingSourceMessage("C:\\kavrel\\%s.pl"), "File: C:\\kavrel\\%s.pl was not found.\nInstallation problem.");
    EXPECT_EQ(kInstallationCaption, "Installation ");
}

}  // namespace
}  // namespace kavrel
