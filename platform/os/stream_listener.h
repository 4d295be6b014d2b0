// Where the FastCGI mode takes its connections: the listening socket a web server hands over as
// descriptor 0, or one of its own on a Unix socket path or a loopback port.
#pragma once

#include <string>

#include "os/channel.h"

namespace kavrel::os {

class StreamListener {
public:
    // 0 when descriptor 0 is a listening socket; otherwise the system's error code.
    int AdoptStandardInput();
    // Binds a new Unix socket at path (a stale socket file there is replaced, any other file is
    // refused) and listens on it.
    int ListenUnix(const std::string& path);
    int ListenLoopback(unsigned port);

    // Blocks until a connection comes; the several threads of a pool may wait here at once.
    // 0 and the connection, or the system's error code.
    int Accept(Channel& connection);

private:
    Channel socket_;
};

}  // namespace kavrel::os
