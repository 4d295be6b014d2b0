// kavrel-mail: mails a file, normally the installation summary, with the command line that the
// setup library forms for its mail utility:
//   kavrel-mail <file> -s "<subject>" -t "<recipient>" -f "<sender>" [-server host[:port]]
// The server is -server, else $KAVREL_SMTP_SERVER, else localhost:25; STARTTLS is used whenever
// the server offers it, trusting the system's certificate authorities or $KAVREL_SMTP_CA_FILE.
// Exit status 0 only when the SMTP server accepted the message; 2 for a command line it refuses,
// 1 when the file cannot be read or the server did not take the message.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "message.h"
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

// The file's bytes, or empty with errno telling why.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[8192];
    // read() turns a failing read (a directory, an I/O error) into badbit instead of throwing.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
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

    const std::string_view serverText = ChooseSmtpServer(line.server, std::getenv("KAVREL_SMTP_SERVER"));
    const auto server = ParseSmtpServer(serverText);
    if (!server) return Fail(kBadCommandLine, "SMTP server '" + std::string(serverText) + "' is not host[:port]");

    const auto text = ReadWholeFile(line.file);
    if (!text) {
        const std::string reason = errno ? std::string(": ") + std::strerror(errno) : std::string();
        return Fail(kNotSent, "cannot read '" + line.file + "'" + reason);
    }

    const std::string date = FormatDate(std::time(nullptr));
    const std::string messageId = FormatMessageId(UniqueIdPart(), line.from);
    const std::string message = BuildMessage({line.from, line.to, line.subject, date, messageId}, *text);

    const std::string failure =
        SendMessage(*server, {line.from, line.to}, message, std::getenv("KAVREL_SMTP_CA_FILE"));
    if (!failure.empty()) return Fail(kNotSent, "not sent: " + failure);
    return kSent;
}
