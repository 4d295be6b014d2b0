#include "os/posix/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/environment.h"

namespace kavrel::os {
namespace {

std::optional<unsigned long> Decimal(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

}  // namespace

PassedSockets TakePassedSockets() {
    const auto pid = EnvironmentVariable("LISTEN_PID");
    const auto count = EnvironmentVariable("LISTEN_FDS");
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);

    PassedSockets passed;
    const auto owner = pid ? Decimal(*pid) : std::nullopt;
    if (!owner || *owner != static_cast<unsigned long>(::getpid()) || !count) return passed;
    passed.forThisProcess = true;
    passed.count = *count;
    return passed;
}

std::optional<unsigned> PassedSocketCount(const std::string& count) {
    const auto value = Decimal(count);
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
}

int AdoptPassedSocket(StreamListener& listener) {
    const int fd = kFirstPassedDescriptor;
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return errno;
    if (type != SOCK_STREAM) return EPROTOTYPE;
    size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) return errno;
    if (!listening) return EINVAL;
    // The requests' processes must never hold the socket: whoever holds it takes connections.
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    if (descriptorFlags < 0 || ::fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0) return errno;
    // One thread accepts, and waits for the socket in between: an accept must never block it.
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) != 0) return errno;
    listener.Socket() = Channel(fd);
    return 0;
}

}  // namespace kavrel::os
