// Windows command-line quoting against the split the started program does. Oracle: any list of
// arguments, quoted and joined, splits back to exactly that list; the mail command line always
// splits into its eight parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_command.h"
#include "rules/windows_command_line.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NUL bytes separate the arguments: no command line can carry a NUL.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) parts.emplace_back();
        else parts.back().push_back(static_cast<char>(data[i]));
    }
    const std::string& program = parts[0];
    std::string line = kavrel::QuoteProgramName(program);
    if (program.find('"') != std::string::npos) {
        Check(line.empty(), "a program name with a quote was given a line");
        return 0;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) line += " " + kavrel::QuoteArgument(parts[i]);
    Check(kavrel::SplitCommandLine(line) == parts, "the arguments do not split back");

    if (parts.size() >= 4) {
        std::string mail = kavrel::MailCommandLine(parts[0], parts[1], parts[2], parts[3]);
        std::vector<std::string> expected{parts[0], parts[1], "-s", parts[2], "-t", parts[3], "-f", parts[3]};
        Check(kavrel::SplitCommandLine(mail) == expected, "the mail line does not split into its parts");
    }
    return 0;
}
