// The FastCGI mode on Windows: the listening named pipe that the web server hands over as
// standard input, one client at a time, read and written with blocking calls (never both at
// once: a pipe opened for synchronous use serves one call at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavrel::os {

class FastcgiPipe {
public:
    FastcgiPipe() = default;
    FastcgiPipe(const FastcgiPipe&) = delete;
    FastcgiPipe& operator=(const FastcgiPipe&) = delete;

    // 0 when standard input is a named pipe; otherwise the system's error code.
    int AdoptStandardInput();
    // Waits for the next client. 0, or the system's error code.
    int Accept();
    // Lets the client go, once what was written has been read.
    void Disconnect();
    // Blocking; got is 0 when the client has closed its end.
    int Read(char* buffer, std::size_t size, std::size_t& got);
    int Write(const char* data, std::size_t size);

private:
    void* handle_ = nullptr;
};

// IIS's FastCGI module asks a process to end by setting the event whose handle it passes in
// _FCGI_SHUTDOWN_EVENT_. Calls onRequest on a thread of its own once the event is set; false
// when there is no such event.
bool WatchShutdownEvent(std::function<void()> onRequest);

}  // namespace kavrel::os
