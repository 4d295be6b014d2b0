#include "os/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "os/interruption.h"
#include "os/posix/unique_fd.h"

namespace kavrel::os {
namespace {

// Puts the terminal's echo back however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
            // TCSANOW, not TCSAFLUSH: what was typed after the prompt appeared is the answer.
            active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return std::nullopt;
    std::string line;
    {
        // Echo goes off before the prompt shows, so that nothing typed after it is echoed or lost.
        EchoOff echoOff(tty.get());
        if (!echoOff.active()) return std::nullopt;
        WriteAll(tty.get(), prompt);
        for (;;) {
            char c;
            ssize_t n = ::read(tty.get(), &c, 1);
            // Interrupted at the prompt: the answer is no answer, and the echo comes back.
            if (n < 0 && errno == EINTR && InterruptionRequested().empty()) continue;
            if (n <= 0) return std::nullopt;
            if (c == '\n') break;
            line.push_back(c);
        }
    }
    WriteAll(tty.get(), "\n");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadStandardInput() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kavrel::os
