// Where the FastCGI mode takes its connections: the listening socket a web server hands over as
// descriptor 0, or one of its own on a Unix socket path or a loopback port.
#pragma once

#include <optional>
#include <string>

#include "os/posix/channel.h"

namespace kavrel::os {

class StreamListener {
public:
    // 0 when descriptor 0 is a listening socket; otherwise the system's error code.
    [[nodiscard]] int AdoptStandardInput();
    // Binds a new Unix socket at path (a stale socket file there is replaced, any other file is
    // refused) and listens on it. The socket is mode 0660 whatever the umask, its group the
    // one given or else its folder's.
    [[nodiscard]] int ListenUnix(const std::string& path, std::optional<unsigned> group);
    [[nodiscard]] int ListenLoopback(unsigned port);

    // A connection that has come, without waiting: 0 and the connection, EAGAIN when none is
    // there, or the system's error code. Wait for Socket() to be readable in between.
    [[nodiscard]] int AcceptWaiting(Channel& connection);
    Channel& Socket() { return socket_; }

private:
    Channel socket_;
};

}  // namespace kavrel::os
