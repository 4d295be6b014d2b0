#include "os/posix/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/fault_injection.h"

namespace kavrel::os {

Channel& Channel::operator=(Channel&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.Release();
        nonBlocking_ = other.nonBlocking_.exchange(false);
    }
    return *this;
}

std::intptr_t Channel::Release() {
    nonBlocking_ = false;
    return std::exchange(native_, -1);
}

void Channel::Close() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
    nonBlocking_ = false;
}

void Channel::EnsureNonBlocking() {
    if (nonBlocking_ || native_ < 0) return;
    const int fd = static_cast<int>(native_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    nonBlocking_ = true;
}

Channel::Io Channel::ReadSome(char* buffer, std::size_t size) {
    Io io;
    if (int error = InjectedFailure(OsCall::Read)) {
        io.error = error;
        return io;
    }
    EnsureNonBlocking();
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(native_), buffer, size);
        if (got > 0) {
            io.count = static_cast<std::size_t>(got);
        } else if (got == 0) {
            io.ended = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            io.wouldBlock = true;
        } else if (errno == ECONNRESET) {
            io.ended = true;
        } else {
            io.error = errno;
        }
        return io;
    }
}

Channel::Io Channel::WriteSome(const char* data, std::size_t size) {
    Io io;
    if (int error = InjectedFailure(OsCall::Write)) {
        io.error = error;
        return io;
    }
    EnsureNonBlocking();
    for (;;) {
        // send() where it is a socket, so that a gone reader is an error here and not a
        // SIGPIPE; pipes get write(), with SIGPIPE ignored by the FastCGI mode.
        ssize_t put = ::send(static_cast<int>(native_), data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK) put = ::write(static_cast<int>(native_), data, size);
        if (put >= 0) {
            io.count = static_cast<std::size_t>(put);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            io.wouldBlock = true;
        } else if (errno == EPIPE || errno == ECONNRESET) {
            io.ended = true;
        } else {
            io.error = errno;
        }
        return io;
    }
}

// A TCP peer's close is a half-close until this end closes too: poll says so only when asked.
#if defined(POLLRDHUP)
constexpr short kHangUp = POLLRDHUP;
#else
constexpr short kHangUp = 0;
#endif

int WaitForChannels(std::vector<Readiness>& entries, int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<Readiness*> owners;
    for (Readiness& entry : entries) {
        entry.readable = entry.writable = false;
        if (!entry.channel || !entry.channel->IsOpen() || (!entry.wantRead && !entry.wantWrite && !entry.wantHangUp)) {
            continue;
        }
        short events = 0;
        if (entry.wantRead) events |= POLLIN;
        if (entry.wantWrite) events |= POLLOUT;
        if (entry.wantHangUp) events |= kHangUp;
        fds.push_back(pollfd{static_cast<int>(entry.channel->Native()), events, 0});
        owners.push_back(&entry);
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const short got = fds[i].revents;
        const bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        owners[i]->readable = (owners[i]->wantRead && ((got & POLLIN) || trouble)) ||
                              (owners[i]->wantHangUp && ((got & kHangUp) || trouble));
        owners[i]->writable = owners[i]->wantWrite && ((got & POLLOUT) || trouble);
    }
    return ready;
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

int MakePipe(Channel& readEnd, Channel& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    readEnd = Channel(ends[0]);
    writeEnd = Channel(ends[1]);
    return 0;
}

}  // namespace kavrel::os
