#include "os/posix/stream_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "os/fault_injection.h"

#include "rules/path_text.h"

namespace kavrel::os {
namespace {

constexpr int kBacklog = 1024;

int Listening(Channel& socket, int fd, const sockaddr* address, socklen_t length) {
    Channel owned(fd);
    if (::bind(fd, address, length) != 0 || ::listen(fd, kBacklog) != 0) return errno;
    socket = std::move(owned);
    return 0;
}

// One thread accepts, and waits for the socket in between: an accept must never block it.
int MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// A bare name lies in the current folder.
std::string FolderOf(const std::string& path) {
    std::string folder = ParentOf(path, PathStyle::Posix);
    return folder.empty() ? "." : folder;
}

}  // namespace

int StreamListener::AdoptStandardInput() {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) return errno;
    if (!listening) return EINVAL;
    if (int error = MakeNonBlocking(0)) return error;
    socket_ = Channel(0);
    return 0;
}

int StreamListener::ListenUnix(const std::string& path, std::optional<unsigned> group) {
    if (int error = InjectedFailure(OsCall::Create)) return error;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return EEXIST;
        ::unlink(path.c_str());  // left by an earlier run that was killed
    }
    const bool groupAskedFor = group.has_value();
    if (!group) {
        struct stat folder {};
        if (::stat(FolderOf(path).c_str(), &folder) != 0) return errno;
        group = static_cast<unsigned>(folder.st_gid);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    // Whoever may connect sets the requests' whole environment: the socket is born closed to
    // everyone (the umask is only tightened here, before any thread exists) and then opened
    // to its owner and group alone.
    const mode_t umask = ::umask(0177);
    const int error = Listening(socket_, fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(umask);
    if (error != 0) return error;
    // Neither call follows a link: whoever may write the folder could put one where the socket
    // was, and the mode and group would go to the file it names.
    struct stat made {};
    int failed = ::lstat(path.c_str(), &made) != 0 ? errno : 0;
    if (failed == 0 && !S_ISSOCK(made.st_mode)) failed = EEXIST;
    if (failed == 0 && made.st_gid != *group &&
        ::lchown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*group)) != 0) {
        // The folder's group is only the default: a user who may not give files to it keeps
        // the socket in a group of its own.
        failed = errno == EPERM && !groupAskedFor ? 0 : errno;
    }
    if (failed == 0 && ::fchmodat(AT_FDCWD, path.c_str(), 0660, AT_SYMLINK_NOFOLLOW) != 0) {
        // A C library too old to change a mode without following a link: the lstat above said
        // a socket was there.
        failed = errno == ENOTSUP && ::chmod(path.c_str(), 0660) == 0 ? 0 : errno;
    }
    if (failed != 0) {
        ::unlink(path.c_str());
        socket_.Close();
        return failed;
    }
    return 0;
}

int StreamListener::ListenLoopback(unsigned port) {
    if (int error = InjectedFailure(OsCall::Create)) return error;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    return Listening(socket_, fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int StreamListener::AcceptWaiting(Channel& connection) {
    if (int error = InjectedFailure(OsCall::Open)) return error;
    for (;;) {
        const int fd = ::accept4(static_cast<int>(socket_.Native()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            connection = Channel(fd);
            return 0;
        }
        if (errno == EWOULDBLOCK) return EAGAIN;
        if (errno != EINTR && errno != ECONNABORTED) return errno;
    }
}

}  // namespace kavrel::os
