#include "os/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

// Holds the interrupting signals back, so that one that comes between the check for an
// interruption and the wait for a key is not lost: the wait lets them in (ppoll) and no other
// call does.
class InterruptionsHeld {
public:
    InterruptionsHeld() {
        sigemptyset(&held_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held_, signal);
        ::sigprocmask(SIG_BLOCK, &held_, &before_);
    }
    ~InterruptionsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

    // Waits until fd can be read or a signal came; false when a signal came.
    bool WaitForInput(int fd) const {
        pollfd wanted{fd, POLLIN, 0};
        return ::ppoll(&wanted, 1, nullptr, &before_) >= 0;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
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
        InterruptionsHeld held;
        WriteAll(tty.get(), prompt);
        for (;;) {
            // Interrupted at the prompt: the answer is no answer, and the echo comes back.
            if (!InterruptionRequested().empty()) return std::nullopt;
            if (!held.WaitForInput(tty.get())) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            char c;
            ssize_t n = ::read(tty.get(), &c, 1);
            if (n < 0 && errno == EINTR) continue;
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
