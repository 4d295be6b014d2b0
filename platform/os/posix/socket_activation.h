// The listening socket a service manager opens for a service and hands over as the service
// starts (systemd's socket activation). No library: the protocol is the environment. LISTEN_PID
// names the process the sockets are for, LISTEN_FDS says how many there are, from descriptor 3
// on, and LISTEN_FDNAMES names them.
#pragma once

#include <optional>
#include <string>

#include "os/posix/stream_listener.h"

namespace kavrel::os {

inline constexpr int kFirstPassedDescriptor = 3;  // SD_LISTEN_FDS_START

struct PassedSockets {
    // LISTEN_PID is this process's and LISTEN_FDS is set. Variables meant for another process
    // (a parent that started this one without clearing them) are not this process's sockets.
    bool forThisProcess = false;
    std::string count;  // LISTEN_FDS as it was written
};

// Reads the variables and removes all three from the environment, whoever they named, so that
// no program this process starts takes the sockets for its own. Call before any thread starts.
PassedSockets TakePassedSockets();

// The number LISTEN_FDS gives, or nullopt when it is not a plain decimal number.
std::optional<unsigned> PassedSocketCount(const std::string& count);

// Makes descriptor 3 the listener's socket, close-on-exec and non-blocking: 0, or EBADF when it
// is not open, ENOTSOCK when it is no socket, EPROTOTYPE when it is not a stream socket, EINVAL
// when it is not listening. Its mode and owner are the service manager's and stay as they are.
[[nodiscard]] int AdoptPassedSocket(StreamListener& listener);

}  // namespace kavrel::os
