#include "command_line.h"

#include <string_view>

#include "address.h"
#include "header_value.h"
#include "kavrel_version.h"

namespace kavrel::mail {

const char kUsage[] =
    "usage: kavrel-mail <file> -s <subject> -t <recipient> -f <sender> [-server host[:port]]\n"
    "Mails the file's text, which may be at most 10 MiB, as one message.\n"
    "The SMTP server is -server, else $KAVREL_SMTP_SERVER, else localhost:25. $KAVREL_SMTP_TLS is\n"
    "try (the default: STARTTLS whenever the server offers it, and nothing sent when it fails),\n"
    "required (refuse a server that does not offer it) or off; $KAVREL_SMTP_CA_FILE names\n"
    "certificate authorities to trust instead of the system's.\n";

const char kHelp[] =
    "Usage: kavrel-mail FILE -s SUBJECT -t RECIPIENT -f SENDER [-server HOST[:PORT]]\n"
    "Mails the text of FILE, at most 10 MiB, as one MIME message over SMTP: the command line that\n"
    "the Kavrel setup library gives its mail utility. Exit status: 0 when the server accepted the\n"
    "message, 1 when it was not sent, 2 for a command line or setting it refuses.\n"
    "\n"
    "  -s, --subject=SUBJECT   the subject\n"
    "  -t, --to=RECIPIENT      the one recipient address\n"
    "  -f, --from=SENDER       the one sender address\n"
    "  -server, --server=HOST[:PORT]\n"
    "                          the SMTP server (else $KAVREL_SMTP_SERVER, else localhost:25)\n"
    "      --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "\n"
    "Environment:\n"
    "  KAVREL_SMTP_SERVER      the SMTP server when no option names one\n"
    "  KAVREL_SMTP_TLS         try (the default: STARTTLS whenever the server offers it, and nothing\n"
    "                          sent when it fails), required (refuse a server that does not offer\n"
    "                          it) or off\n"
    "  KAVREL_SMTP_CA_FILE     certificate authorities to trust instead of the system's\n"
    "  KAVREL_MAIL_STATUS_FILE a file that receives the exit status and the reason when it ends\n";

const char kVersion[] = "kavrel-mail (Kavrel) " KAVREL_VERSION "\n";

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    std::string server;
    bool haveFile = false, haveSubject = false, haveTo = false, haveFrom = false, haveServer = false;
    struct Option {
        const char* name;
        const char* longName;
        std::string* value;
        bool* seen;
    };
    const Option options[] = {{"-s", "--subject", &line.subject, &haveSubject},
                              {"-t", "--to", &line.to, &haveTo},
                              {"-f", "--from", &line.from, &haveFrom},
                              {"-server", "--server", &server, &haveServer}};

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") return {std::nullopt, {}, Request::kHelp};
        if (arg == "--version") return {std::nullopt, {}, Request::kVersion};
        if (!arg.empty() && arg[0] == '-') {
            // A long name may carry its value after '='; the library's short names never do.
            const bool isLong = arg.compare(0, 2, "--") == 0;
            const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
            const std::string_view name = std::string_view(arg).substr(0, equals);
            const Option* option = nullptr;
            for (const Option& candidate : options) {
                if (name == (isLong ? candidate.longName : candidate.name)) option = &candidate;
            }
            if (!option) return {std::nullopt, "unknown option '" + arg + "'"};
            const std::string shown(name);
            if (*option->seen) return {std::nullopt, "option " + shown + " given twice"};
            if (equals != std::string::npos) {
                *option->value = arg.substr(equals + 1);
            } else {
                if (i + 1 == args.size()) return {std::nullopt, "option " + shown + " needs a value"};
                *option->value = args[++i];
            }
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
