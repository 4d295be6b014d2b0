#include "os/posix/warm_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/fault_injection.h"
#include "unique_fd.h"

extern char** environ;

namespace kavrel::os {
namespace {

struct SignalsAtStart {
    bool remembered = false;
    bool brokenPipesIgnored = false;
    unsigned long long ignored = 0;  // bit n-1 for signal n, as /proc tells it (0 without /proc)
    sigset_t mask;
};
SignalsAtStart signalsAtStart;

// Perl runs the program in a BEGIN block of the main script, ahead of its first line: `use 5.006`
// only carries it (a version check that changes nothing in the script's scope). The program sees
// in %perls the names perl itself had put in main:: by then.
constexpr const char* kPreamble =
    "-M5.006;BEGIN{my%perls=map{($_,1)}keys%main::;my$p=delete$ENV{KAVREL_WARM_PROGRAM};eval($p);die($@)if$@;delete$main::{__ANON__}}";

std::string WarmConstants() {
#if defined(SYS_prctl)
    const long prctl = SYS_prctl;
#else
    const long prctl = 0;
#endif
#if defined(SYS_dup3)
    const long dup3 = SYS_dup3;
#else
    const long dup3 = 0;
#endif
#if defined(SYS_pidfd_open)
    const long pidfdOpen = SYS_pidfd_open;
#else
    const long pidfdOpen = 0;
#endif
    return std::to_string(prctl) + " " + std::to_string(dup3) + " " + std::to_string(pidfdOpen) + " " +
           std::to_string(O_CLOEXEC) + " " + std::to_string(EINTR);
}

// Sends one descriptor with one byte, the form the interpreter's receiving side reads.
int SendDescriptor(int socket, int fd) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    for (;;) {
        if (::sendmsg(socket, &message, MSG_NOSIGNAL) == 1) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {  // the channel is non-blocking for the answers
            pollfd wait{socket, POLLOUT, 0};
            ::poll(&wait, 1, -1);
            continue;
        }
        return errno;
    }
}

int SendAll(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put >= 0) {
            sent += static_cast<std::size_t>(put);
        } else if (errno == EAGAIN) {
            pollfd wait{socket, POLLOUT, 0};
            ::poll(&wait, 1, -1);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

namespace {

// The C library's own signals (those below SIGRTMIN past 31) cannot be asked about through
// sigaction; the kernel's account of the process has them.
unsigned long long IgnoredSignalsOfThisProcess() {
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status.get() < 0) return 0;
    char text[4096];
    const ssize_t got = ::read(status.get(), text, sizeof text - 1);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char* line = std::strstr(text, "\nSigIgn:");
    return line ? std::strtoull(line + 8, nullptr, 16) : 0;
}

// posix_spawn leaves the C library's own signals ignored in the new program (exec keeps an
// ignored signal ignored), where the program run directly would have them at the default;
// sigaddset refuses those signals, so their bits are set by hand.
void DefaultTheLibrarysSignals(sigset_t& defaults) {
#if defined(__GLIBC__) && defined(SIGRTMIN)
    constexpr int kBits = 8 * sizeof(unsigned long);
    auto* words = reinterpret_cast<unsigned long*>(&defaults);
    for (int signal = 32; signal < SIGRTMIN && signal <= 64; ++signal) {
        if (signalsAtStart.ignored >> (signal - 1) & 1) continue;
        words[(signal - 1) / kBits] |= 1UL << ((signal - 1) % kBits);
    }
#else
    (void)defaults;
#endif
}

}  // namespace

void RememberSignalsAtStart() {
    if (signalsAtStart.remembered) return;
    signalsAtStart.ignored = IgnoredSignalsOfThisProcess();
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    signalsAtStart.brokenPipesIgnored = pipe.sa_handler == SIG_IGN;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &signalsAtStart.mask);
    signalsAtStart.remembered = true;
}

int OpenForReadingError(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() < 0 ? errno : 0;
}

WarmInterpreter::~WarmInterpreter() { Stop(); }

int WarmInterpreter::Start(const std::string& path, const std::string& program, const std::string& script,
                           const std::string& directory) {
    if (int error = InjectedFailure(OsCall::Start)) return error;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    Channel ours(pair[0]);
    UniqueFd theirs(pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // The mode ignores SIGPIPE for itself; the interpreter and its requests get the signals as
    // this process got them (what was ignored then stays ignored, the rest is the default).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!signalsAtStart.remembered || !signalsAtStart.brokenPipesIgnored) sigaddset(&defaults, SIGPIPE);
    DefaultTheLibrarysSignals(defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    if (signalsAtStart.remembered) {
        mask = signalsAtStart.mask;
    } else {
        sigemptyset(&mask);
    }
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.rfind("KAVREL_WARM_", 0) == 0) continue;
        environment.emplace_back(text);
    }
    environment.push_back("KAVREL_WARM_PROGRAM=" + program);
    environment.push_back("KAVREL_WARM_CONSTANTS=" + WarmConstants());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string name = "perl", preamble = kPreamble, mainScript = script;
    char* argv[] = {name.data(), preamble.data(), mainScript.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return error;
    pid_ = pid;
    control_ = std::move(ours);
    return 0;
}

bool WarmInterpreter::Running() {
    if (pid_ < 0) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return true;
    pid_ = -1;
    control_.Close();
    return false;
}

void WarmInterpreter::Stop() {
    control_.Close();  // the interpreter ends, and ends its request, when its channel closes
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

int WarmInterpreter::Submit(const std::vector<std::string>& environment, RequestStreams& ours) {
    if (int error = InjectedFailure(OsCall::Pipe)) return error;
    int input[2], output[2], error[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return errno;
    UniqueFd inputRead(input[0]);
    Channel inputWrite(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return errno;
    Channel outputRead(output[0]);
    UniqueFd outputWrite(output[1]);
    if (::pipe2(error, O_CLOEXEC) != 0) return errno;
    Channel errorRead(error[0]);
    UniqueFd errorWrite(error[1]);

    const int socket = static_cast<int>(control_.Native());
    for (int fd : {inputRead.get(), outputWrite.get(), errorWrite.get()}) {
        if (int failed = SendDescriptor(socket, fd)) return failed;
    }
    std::string block;
    for (const std::string& entry : environment) {
        block += entry;
        block += '\0';
    }
    if (int failed = SendAll(socket, std::to_string(block.size()) + "\n" + block)) return failed;
    ours.input = std::move(inputWrite);
    ours.output = std::move(outputRead);
    ours.error = std::move(errorRead);
    return 0;
}

}  // namespace kavrel::os
