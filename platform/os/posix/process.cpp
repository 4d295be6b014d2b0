// The POSIX start: no shell, no waiting, nothing left to reap.
//
// The host's process forks an intermediate child that forks the program and ends at once; the
// host reaps the intermediate, and the program, orphaned, belongs to init. So the host needs no
// SIGCHLD handler and never sees a zombie. An exec failure comes back over a close-on-exec pipe:
// end of data means the program is running.
#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/fault_injection.h"
#include "os/posix/checked_call.h"
#include "os/posix/unique_fd.h"
#include "rules/windows_command_line.h"

extern char** environ;

namespace kavrel::os {
namespace {

int StatPath(const std::string& path, struct stat& info) {
    return CheckedCall(OsCall::Stat, [&] { return ::stat(path.c_str(), &info); });
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return StatPath(path, info) == 0 && S_ISDIR(info.st_mode);
}

// The Windows code for why a program did not start, as WinExec reports it.
int StartResultOf(int error, const std::string& program) {
    switch (error) {
        case ENOENT: {
            std::string::size_type slash = program.find_last_of('/');
            bool folderMissing = slash != std::string::npos && slash > 0 && !IsDirectory(program.substr(0, slash));
            return folderMissing ? kStartPathNotFound : kStartFileNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kStartPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return kStartAccessDenied;
        case ENOEXEC:
        case ELIBBAD:
            return kStartBadFormat;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
        case EMFILE:
        case ENFILE:
            return kStartOutOfResources;
        default:
            return 31;  // ERROR_GEN_FAILURE: not started, for a reason Windows has no code for
    }
}

struct ResolvedProgram {
    std::string path;
    int error = 0;
};

// execve takes a path: a name with a slash stands as it is, a bare name is looked up along PATH
// the way execvp does it. The search happens here because execvp may allocate, which a child
// of a threaded process must not.
ResolvedProgram ResolveProgram(const std::string& name) {
    if (name.empty()) return {{}, ENOENT};
    if (name.find('/') != std::string::npos) return {name, 0};
    const char* searchPath = std::getenv("PATH");
    std::string_view rest = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
    int error = ENOENT;
    for (;;) {
        std::string_view::size_type colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        struct stat info {};
        if (StatPath(candidate, info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
            error = EACCES;
        }
        if (colon == std::string_view::npos) return {{}, error};
        rest.remove_prefix(colon + 1);
    }
}

// The program shares nothing with the host but the standard streams: every other descriptor
// closes at exec. The fallback covers kernels without close_range.
void CloseOnExecFromThree(int highestDescriptor) {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    for (int fd = 3; fd <= highestDescriptor; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Fork without the host's atfork handlers where the C library allows it, since the intermediate
// child may only make async-signal-safe calls.
pid_t ForkInChild() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return ::fork();
#endif
}

void ReportError(int pipeEnd, int error) {
    while (::write(pipeEnd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// Runs in the intermediate child: async-signal-safe calls only, and it never returns.
[[noreturn]] void StartGrandchild(const char* path, char* const argv[], int errorPipe, int highestDescriptor) {
    pid_t program = ForkInChild();
    if (program == 0) {
        ::setsid();  // a session of its own: the host's terminal signals do not reach it
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        CloseOnExecFromThree(highestDescriptor);
        ::execve(path, argv, environ);
        ReportError(errorPipe, errno);
        ::_exit(127);
    }
    if (program < 0) ReportError(errorPipe, errno);
    ::_exit(0);
}

int HighestDescriptor() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 20) {
        return 1 << 20;
    }
    return static_cast<int>(limit.rlim_cur) - 1;
}

}  // namespace

int StartDetached(const std::string& commandLine) {
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    if (arguments.empty()) return kStartFileNotFound;
    ResolvedProgram program = ResolveProgram(arguments[0]);
    if (program.error != 0) return StartResultOf(program.error, arguments[0]);

    // Everything the children need is prepared here, before the fork.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int highestDescriptor = HighestDescriptor();

    int ends[2];
    if (int error = InjectedFailure(OsCall::Pipe)) return StartResultOf(error, arguments[0]);
    if (::pipe2(ends, O_CLOEXEC) != 0) return StartResultOf(errno, arguments[0]);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    // No host signal handler may run in the children: they start with every signal blocked, and
    // the program gets default handling and an empty mask just before exec.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int injected = InjectedFailure(OsCall::Start);
    pid_t intermediate = injected != 0 ? -1 : ::fork();
    if (injected != 0) errno = injected;
    if (intermediate == 0) StartGrandchild(program.path.c_str(), argv.data(), writeEnd.get(), highestDescriptor);
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (intermediate < 0) return StartResultOf(forkError, arguments[0]);

    writeEnd.reset();
    // The intermediate is reaped whatever the injector says, so that no zombie stays behind.
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (int error = InjectedFailure(OsCall::Wait)) return StartResultOf(error, arguments[0]);

    int childError = 0;
    ssize_t got;
    while ((got = ::read(readEnd.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childError)) return StartResultOf(childError, arguments[0]);
    return kStarted;
}

}  // namespace kavrel::os
