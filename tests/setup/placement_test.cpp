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
        {"C:\\www\\kavrel\\main.pl", "do \"/www/kavrel/main.pl\"; die $@ if $@;"},
        {"D:/kavrel/main.pl", "do \"/kavrel/main.pl\"; die $@ if $@;"},
        {"/opt/kavrel/main.pl", "do \"/opt/kavrel/main.pl\"; die $@ if $@;"},  // a POSIX install keeps its path whole
        {"\\\\server\\share\\main.pl", "do \"//server/share/main.pl\"; die $@ if $@;"},
        {"main.pl", "do \"main.pl\"; die $@ if $@;"},
        {"C:", "do \"\"; die $@ if $@;"},
        {"C", "do \"C\"; die $@ if $@;"},
        {"", "do \"\"; die $@ if $@;"},
        // Perl would expand $ and @ and end the string at a quote: each is escaped.
        {"C:\\costs$HOME\\main.pl", "do \"/costs\\$HOME/main.pl\"; die $@ if $@;"},
        {"C:\\user@example\\@INC.pl", "do \"/user\\@example/\\@INC.pl\"; die $@ if $@;"},
        {"/x/a\".pl\";system(\"id\");\"", "do \"/x/a\\\".pl\\\";system(\\\"id\\\");\\\"\"; die $@ if $@;"},
    };
    for (const auto& c : cases) EXPECT_EQ(BootstrapLine(c.scriptPath), c.line) << c.scriptPath;
}

TEST(BootstrapLine, APlainDrivePathGivesThirtyFiveBytesWithoutALineBreak) {
    std::string line = BootstrapLine("D:\\kavrel\\main.pl");
    EXPECT_EQ(line, "do \"/kavrel/main.pl\"; die $@ if $@;");
    EXPECT_EQ(line.size(), 35u);
}

TEST(MissingSourceMessage, NamesTheSourceAsPassed) {
    EXPECT_EQ(MissingSourceMessage("C:\\kavrel\\%s.pl"), "File: C:\\kavrel\\%s.pl was not found.\nInstallation problem.");
    EXPECT_EQ(kInstallationCaption, "Installation ");
}

}  // namespace
}  // namespace kavrel
