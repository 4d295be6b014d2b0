// kavrel-mail: mails a file, normally the installation summary, with the command line that the
// setup library forms for its mail utility:
//   kavrel-mail <file> -s "<subject>" -t "<recipient>" -f "<sender>" [-server host[:port]]
// The server is -server, else $KAVREL_SMTP_SERVER, else localhost:25; STARTTLS is used whenever
// the server offers it, trusting the system's certificate authorities or $KAVREL_SMTP_CA_FILE.
// Exit status 0 only when the SMTP server accepted the message; 2 for a command line it refuses,
// 1 when the file cannot be read or the server did not take the message.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "message.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "smtp_server.h"
#include "smtp_transport.h"

namespace {

using namespace kavrel::mail;

constexpr int kSent = 0;
constexpr int kNotSent = 1;
constexpr int kBadCommandLine = 2;

int Fail(int status, const std::string& message) {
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

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.commandLine) return Fail(kBadCommandLine, parsed.error);
    const CommandLine& line = *parsed.commandLine;
    if (const std::string problem = ValidateCommandLine(line); !problem.empty()) return Fail(kBadCommandLine, problem);

    const std::optional<std::string> environmentServer = kavrel::os::EnvironmentVariable("KAVREL_SMTP_SERVER");
    const std::string_view serverText =
        ChooseSmtpServer(line.server, environmentServer ? environmentServer->c_str() : nullptr);
    const auto server = ParseSmtpServer(serverText);
    if (!server) return Fail(kBadCommandLine, "SMTP server '" + std::string(serverText) + "' is not host[:port]");

    const kavrel::os::ReadResult text = kavrel::os::ReadWholeFile(line.file);
    if (text.error != 0) return Fail(kNotSent, "cannot read '" + line.file + "': " + kavrel::os::ErrorText(text.error));

    const std::string date = FormatDate(std::time(nullptr));
    const std::string messageId = FormatMessageId(UniqueIdPart(), line.from);
    const std::string message = BuildMessage({line.from, line.to, line.subject, date, messageId}, text.bytes);

    const std::optional<std::string> caFile = kavrel::os::EnvironmentVariable("KAVREL_SMTP_CA_FILE");
    const std::string failure = SendMessage(*server, {line.from, line.to}, message, caFile ? caFile->c_str() : nullptr);
    if (!failure.empty()) return Fail(kNotSent, "not sent: " + failure);
    return kSent;
}
