// The mailer's command line: the file to send, -s subject, -t recipient, -f sender, and an optional
// -server host[:port]; each value is one argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::mail {

struct CommandLine {
    std::string file;
    std::string subject;
    std::string to;
    std::string from;
    std::optional<std::string> server;
};

struct CommandLineResult {
    std::optional<CommandLine> commandLine;
    std::string error;  // set when commandLine is empty
};

// Reads the arguments after the program name. Every option must appear at most once and -s, -t
// and -f must all be present, so a garbled line is refused rather than half understood.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

// Checks what would go into the message's header. Empty when it may be sent.
std::string ValidateCommandLine(const CommandLine& commandLine);

// The largest file the mailer sends; a summary is a few KiB, so anything near this is a mistake.
// kUsage says it too.
constexpr std::size_t kLargestFile = 10 * 1024 * 1024;

extern const char kUsage[];

}  // namespace kavrel::mail
