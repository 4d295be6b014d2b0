// The FastCGI mode on Windows: the listening named pipe that the web server hands over as
// standard input, one client at a time, read and written with blocking calls from one thread
// (never two calls at once: a pipe opened for synchronous use serves one call at a time). A
// call may be given a time limit, and a read may be interrupted from another thread, so that
// the thread that serves the client can wait for the client and for its own work at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kavrel::os {

class FastcgiPipe {
public:
    static constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;

    FastcgiPipe();
    ~FastcgiPipe();
    FastcgiPipe(const FastcgiPipe&) = delete;
    FastcgiPipe& operator=(const FastcgiPipe&) = delete;

    // 0 when standard input is a named pipe; otherwise the system's error code.
    [[nodiscard]] int AdoptStandardInput();
    // Waits for the next client. 0, or the system's error code.
    [[nodiscard]] int Accept();
    // Lets the client go: after it has read what was written (waiting at most flushTimeoutMs
    // for that; 0 drops what it has not read).
    void Disconnect(std::uint32_t flushTimeoutMs);

    struct Received {
        std::size_t count = 0;
        bool ended = false;        // the client has closed its end
        bool timedOut = false;
        bool interrupted = false;  // by Interrupt()
        int error = 0;             // the system's error code of a failed read
    };
    // The client's next bytes: what is there already, or else the first that come within
    // timeoutMs, unless Interrupt() comes first.
    Received Read(char* buffer, std::size_t size, std::uint32_t timeoutMs = kNoTimeLimit);
    // From any thread: the read that waits returns as interrupted, or else the next read does,
    // at once.
    void Interrupt();
    // All of it within timeoutMs: 0, ERROR_TIMEOUT, or the system's error code.
    [[nodiscard]] int Write(const char* data, std::size_t size, std::uint32_t timeoutMs = kNoTimeLimit);

private:
    struct Watch;
    void* handle_ = nullptr;
    std::unique_ptr<Watch> watch_;
};

// IIS's FastCGI module asks a process to end by setting the event whose handle it passes in
// _FCGI_SHUTDOWN_EVENT_. Calls onRequest on a thread of its own once the event is set; false
// when there is no such event.
bool WatchShutdownEvent(std::function<void()> onRequest);

}  // namespace kavrel::os
