// kavrel-mail: mails a file, normally the installation summary, with the command line that the
// setup library forms for its mail utility:
//   kavrel-mail <file> -s "<subject>" -t "<recipient>" -f "<sender>" [-server host[:port]]
// (or --subject, --to, --from, --server; --help and --version)
// The server is -server, else $KAVREL_SMTP_SERVER, else localhost:25; $KAVREL_SMTP_TLS says
// whether the session goes over TLS (try, the default: STARTTLS whenever the server offers it;
// required; off), trusting the system's certificate authorities or $KAVREL_SMTP_CA_FILE.
// Exit status 0 only when the SMTP server accepted the message; 2 for a command line or setting
// it refuses, 1 when the file cannot be read or is too large, memory ran out, or the server did
// not take the message.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_read.h"
#include "command_line.h"
#include "message.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "smtp_server.h"
#include "smtp_transport.h"
#include "tls_mode.h"

namespace {

using namespace kavrel::mail;

constexpr int kSent = 0;
constexpr int kNotSent = 1;
constexpr int kBadCommandLine = 2;

// Why the mail was not sent, for the status file.
std::string& LastFailure() {
    static std::string failure;
    return failure;
}

int Fail(int status, const std::string& message) {
    LastFailure() = message;
    std::fprintf(stderr, "kavrel-mail: %s\n", message.c_str());
    if (status == kBadCommandLine) std::fputs(kUsage, stderr);
    return status;
}

std::string UniqueIdPart() {
    std::random_device random;
    const unsigned long long salt = (static_cast<unsigned long long>(random()) << 32) | random();
    std::ostringstream id;
    id << std::time(nullptr) << '.' << getpid() << '.' << std::hex << salt;
    return id.str();
}

// The character set the system's text is in, from the locale the environment names (LC_ALL,
// LC_CTYPE, LANG), without making it this process's own: the parsing here stays that of "C".
std::string SystemCodeset() {
    const locale_t system = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (system == static_cast<locale_t>(0)) return {};
    std::string codeset = nl_langinfo_l(CODESET, system);
    freelocale(system);
    return codeset;
}

int Run(int argc, char** argv) {
    const auto parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.request != Request::kSend) {
        const char* text = parsed.request == Request::kHelp ? kHelp : kVersion;
        if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) return Fail(kNotSent, "cannot write to standard output");
        return kSent;
    }
    if (!parsed.commandLine) return Fail(kBadCommandLine, parsed.error);
    const CommandLine& line = *parsed.commandLine;
    if (const std::string problem = ValidateCommandLine(line); !problem.empty()) return Fail(kBadCommandLine, problem);

    const std::optional<std::string> environmentServer = kavrel::os::EnvironmentVariable("KAVREL_SMTP_SERVER");
    const std::string_view serverText =
        ChooseSmtpServer(line.server, environmentServer ? environmentServer->c_str() : nullptr);
    const auto server = ParseSmtpServer(serverText);
    if (!server) return Fail(kBadCommandLine, "SMTP server '" + std::string(serverText) + "' is not host[:port]");
    const std::optional<std::string> tlsText = kavrel::os::EnvironmentVariable("KAVREL_SMTP_TLS");
    const std::optional<TlsMode> tlsMode = ParseTlsMode(tlsText ? tlsText->c_str() : nullptr);
    if (!tlsMode) return Fail(kBadCommandLine, "KAVREL_SMTP_TLS '" + *tlsText + "' is not try, required or off");

    BoundedRead file = ReadFileUpTo(line.file, kLargestFile);
    if (file.tooLarge) return Fail(kNotSent, "'" + line.file + "' is larger than 10 MiB, the most it sends");
    if (file.error != 0) return Fail(kNotSent, "cannot read '" + line.file + "': " + kavrel::os::ErrorText(file.error));

    const std::string date = FormatDate(std::time(nullptr));
    const std::string messageId = FormatMessageId(UniqueIdPart(), line.from);
    const Message message =
        BuildMessage({line.from, line.to, line.subject, date, messageId}, file.bytes, SystemCodeset());
    std::string().swap(file.bytes);

    const std::optional<std::string> caFile = kavrel::os::EnvironmentVariable("KAVREL_SMTP_CA_FILE");
    const std::string failure =
        SendMessage(*server, {line.from, line.to}, message, {*tlsMode, caFile ? caFile->c_str() : nullptr});
    if (!failure.empty()) return Fail(kNotSent, "not sent: " + failure);
    return kSent;
}

}  // namespace

// An installer that started the mailer detached learns how it ended from the file that
// KAVREL_MAIL_STATUS_FILE names: the exit status on the first line, the reason on the second. It
// is written whole and renamed into place, so that its appearance is the mark of the end.
int Reported(int status) {
    const std::optional<std::string> statusFile = kavrel::os::EnvironmentVariable("KAVREL_MAIL_STATUS_FILE");
    if (statusFile && !statusFile->empty()) {
        try {
            // A report that cannot be written is none: the installer's wait ends at its deadline
            // and says so, as below.
            static_cast<void>(
                kavrel::os::ReplaceFileContent(*statusFile, std::to_string(status) + "\n" + LastFailure() + "\n"));
        } catch (const std::bad_alloc&) {
            // No report: the installer's wait ends at its deadline and says so.
        }
    }
    return status;
}

int main(int argc, char** argv) {
    // Short of memory the mailer says so and fails like any other unsent mail, rather than ending
    // on an uncaught exception that the installer would only see as a signal.
    try {
        return Reported(Run(argc, argv));
    } catch (const std::bad_alloc&) {
        LastFailure() = "out of memory, not sent";
    } catch (const std::exception& error) {
        LastFailure() = std::string("not sent: ") + error.what();
    }
    std::fprintf(stderr, "kavrel-mail: %s\n", LastFailure().c_str());
    return Reported(kNotSent);
}
