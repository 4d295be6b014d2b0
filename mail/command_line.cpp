#include "command_line.h"

#include "address.h"
#include "header_value.h"

namespace kavrel::mail {

const char kUsage[] =
    "usage: kavrel-mail <file> -s <subject> -t <recipient> -f <sender> [-server host[:port]]\n"
    "Mails the file's text, which may be at most 10 MiB, as one message.\n"
    "The SMTP server is -server, else $KAVREL_SMTP_SERVER, else localhost:25. $KAVREL_SMTP_TLS is\n"
    "try (the default: STARTTLS whenever the server offers it, and nothing sent when it fails),\n"
    "required (refuse a server that does not offer it) or off; $KAVREL_SMTP_CA_FILE names\n"
    "certificate authorities to trust instead of the system's.\n";

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    std::string server;
    bool haveFile = false, haveSubject = false, haveTo = false, haveFrom = false, haveServer = false;
    struct Option {
        const char* name;
        std::string* value;
        bool* seen;
    };
    const Option options[] = {{"-s", &line.subject, &haveSubject},
                              {"-t", &line.to, &haveTo},
                              {"-f", &line.from, &haveFrom},
                              {"-server", &server, &haveServer}};

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.empty() && arg[0] == '-') {
            const Option* option = nullptr;
            for (const Option& candidate : options) {
                if (arg == candidate.name) option = &candidate;
            }
            if (!option) return {std::nullopt, "unknown option '" + arg + "'"};
            if (*option->seen) return {std::nullopt, "option " + arg + " given twice"};
            if (i + 1 == args.size()) return {std::nullopt, "option " + arg + " needs a value"};
            *option->value = args[++i];
            *option->seen = true;
        } else {
            if (haveFile) return {std::nullopt, "more than one file to send ('" + line.file + "', '" + arg + "')"};
            if (arg.empty()) return {std::nullopt, "the file to send is an empty name"};
            line.file = arg;
            haveFile = true;
        }
    }
    if (!haveFile) return {std::nullopt, "no file to send"};
    for (const Option& option : options) {
        if (!*option.seen && option.value != &server) {
            return {std::nullopt, std::string("option ") + option.name + " is missing"};
        }
    }
    if (haveServer) line.server = server;
    return {line, {}};
}

std::string ValidateCommandLine(const CommandLine& line) {
    if (!IsSingleAddress(line.to)) return "recipient (-t) '" + line.to + "' is not exactly one mail address";
    if (!IsSingleAddress(line.from)) return "sender (-f) '" + line.from + "' is not exactly one mail address";
    if (!IsSafeHeaderValue(line.subject)) return "subject (-s) holds a line break, which would end the header";
    return {};
}

}  // namespace kavrel::mail
