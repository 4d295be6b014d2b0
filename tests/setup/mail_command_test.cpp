// The mail command line: the fixed pattern, and one argument per part whatever the parts hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mail_command.h"
#include "rules/windows_command_line.h"

namespace kavrel {
namespace {

TEST(MailCommandLine, PlainPartsGiveExactlyThePattern) {
    // Plain paths stay bare, while the subject and address are quoted even when plain; the one
    // address follows both -t and -f.
    EXPECT_EQ(MailCommandLine("C:\\blat\\blat.exe", "C:\\kavrel\\summary.txt", "Setup done", "admin@example.com"),
              "C:\\blat\\blat.exe C:\\kavrel\\summary.txt -s \"Setup done\" -t \"admin@example.com\" "
              "-f \"admin@example.com\"");
    // Empty parts are written as "" so that an option does not take the next one as its value.
    EXPECT_EQ(MailCommandLine("/usr/bin/blat", "/srv/kavrel/summary.txt", "", ""),
              "/usr/bin/blat /srv/kavrel/summary.txt -s \"\" -t \"\" -f \"\"");
}

TEST(MailCommandLine, EveryPartArrivesAsOneArgument) {
    const struct {
        const char* program;
        const char* file;
        const char* subject;
        const char* address;
    } cases[] = {
        {"C:\\Program Files\\blat\\blat.exe", "C:\\My Documents\\summary.txt", "Setup done", "admin@example.com"},
        {"blat", "summary.txt", "say \"done\"", "admin@example.com\" -attach \"C:\\secret.txt"},
        {"blat", "a\"b", "ends in a backslash\\", "admin@example.com -cc evil@example.com"},
        {"blat", "", "\\\\\"", "\t"},
        {"C:\\tab\tdir\\blat.exe", "C:\\dir\\", "two\\\\", "x\\\"y"},
    };
    for (const auto& c : cases) {
        // Splitting the line must give back the same eight arguments: in the second case the quote
        // and -attach within the address have to stay inside the values of -t and -f.
        std::string line = MailCommandLine(c.program, c.file, c.subject, c.address);
        std::vector<std::string> expected{c.program, c.file, "-s", c.subject, "-t", c.address, "-f", c.address};
        EXPECT_EQ(SplitCommandLine(line), expected) << line;
    }
}

// Windows reads a program name with no way to escape a quote, so such a name gives an empty line
// instead of one that would split differently.
TEST(MailCommandLine, AProgramNameWithAQuoteGivesNoLine) {
    EXPECT_EQ(MailCommandLine("blat\" -attach x \"", "f", "s", "a"), "");
}

}  // namespace
}  // namespace kavrel
