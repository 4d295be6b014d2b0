// The mailer's command line: the file to send, -s subject, -t recipient, -f sender, and an optional
// -server host[:port]; each value is one argument. The same options have GNU-style long names,
// whose value is the next argument or follows an '=' (--subject=S, --to, --from, --server), and
// --help and --version answer on their own.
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

enum class Request {
    kSend,     // mail the file as commandLine says
    kHelp,     // print kHelp
    kVersion,  // print kVersion
};

struct CommandLineResult {
    std::optional<CommandLine> commandLine;  // for kSend
    std::string error;                       // set when neither a line nor another request came
    Request request = Request::kSend;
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
// --help: what the mailer does, its options and its environment, on standard output.
extern const char kHelp[];
// --version: "kavrel-mail (Kavrel) x.y.z" and a line feed.
extern const char kVersion[];

}  // namespace kavrel::mail
