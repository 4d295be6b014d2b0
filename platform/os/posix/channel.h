// A byte channel of the FastCGI mode (a connection, a pipe end, the warm interpreter's control
// socket), read and written without blocking, and the wait for several of them at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel::os {

class Channel {
public:
    Channel() = default;
    explicit Channel(std::intptr_t native) : native_(native) {}
    Channel(Channel&& other) noexcept : native_(other.Release()) {}
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { Close(); }

    bool IsOpen() const { return native_ >= 0; }
    std::intptr_t Native() const { return native_; }
    std::intptr_t Release();
    void Close();

    struct Io {
        std::size_t count = 0;
        bool wouldBlock = false;  // nothing to read yet, or no room to write
        bool ended = false;       // read: the other end closed; write: the reader is gone
        int error = 0;            // any other failure
    };
    // Each sets the channel non-blocking on first use.
    Io ReadSome(char* buffer, std::size_t size);
    Io WriteSome(const char* data, std::size_t size);

private:
    void EnsureNonBlocking();
    std::intptr_t native_ = -1;
    // Several threads may write through one channel (a wake-up pipe): setting the flag twice is
    // harmless, reading it while another thread sets it must not be a race.
    std::atomic<bool> nonBlocking_{false};
};

struct Readiness {
    Channel* channel = nullptr;
    bool wantRead = false;
    bool wantWrite = false;
    // Readable also when the other end hangs up, while nothing is to be read or written: a
    // connection held back still notices its client going.
    bool wantHangUp = false;
    bool readable = false;  // set by the wait; also on end of stream or error, so a read tells
    bool writable = false;  // set by the wait; also when the reader is gone
};

// Waits until one of the channels is ready as asked or timeoutMs (-1: no limit) has passed.
// Entries without a channel or without a wish are ignored. Returns how many are ready (0 on
// time out or when a signal came).
int WaitForChannels(std::vector<Readiness>& entries, int timeoutMs);

// A write to a pipe whose reader is gone fails with an error instead of ending this process.
void IgnoreBrokenPipes();

// A pipe between two threads of this process (one wakes the other's wait). 0, or the system's
// error code.
[[nodiscard]] int MakePipe(Channel& readEnd, Channel& writeEnd);

}  // namespace kavrel::os
