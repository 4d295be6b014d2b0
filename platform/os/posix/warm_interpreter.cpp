#include "os/warm_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/fault_injection.h"
#include "unique_fd.h"

extern char** environ;

namespace kavrel::os {
namespace {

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

WarmInterpreter::~WarmInterpreter() { Stop(); }

int WarmInterpreter::Start(const std::string& path, const std::string& script, const std::string& directory) {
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
    // The mode ignores SIGPIPE for itself; the interpreter and its children get the default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string name = "perl", option = "-e", text = script;
    char* argv[] = {name.data(), option.data(), text.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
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
