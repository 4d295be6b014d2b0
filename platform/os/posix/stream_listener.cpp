#include "os/stream_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/fault_injection.h"

namespace kavrel::os {
namespace {

constexpr int kBacklog = 1024;

int Listening(Channel& socket, int fd, const sockaddr* address, socklen_t length) {
    Channel owned(fd);
    if (::bind(fd, address, length) != 0 || ::listen(fd, kBacklog) != 0) return errno;
    socket = std::move(owned);
    return 0;
}

}  // namespace

int StreamListener::AdoptStandardInput() {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) return errno;
    if (!listening) return EINVAL;
    socket_ = Channel(0);
    return 0;
}

int StreamListener::ListenUnix(const std::string& path) {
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    return Listening(socket_, fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int StreamListener::ListenLoopback(unsigned port) {
    if (int error = InjectedFailure(OsCall::Create)) return error;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    return Listening(socket_, fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int StreamListener::Accept(Channel& connection) {
    if (int error = InjectedFailure(OsCall::Open)) return error;
    for (;;) {
        const int fd = ::accept4(static_cast<int>(socket_.Native()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            connection = Channel(fd);
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a web server may hand it over non-blocking
            pollfd wait{static_cast<int>(socket_.Native()), POLLIN, 0};
            ::poll(&wait, 1, -1);
            continue;
        }
        if (errno != EINTR && errno != ECONNABORTED) return errno;
    }
}

}  // namespace kavrel::os
