#include "os/win32/fastcgi_pipe.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "os/fault_injection.h"
#include "os/win32/unique_handle.h"

namespace kavrel::os {

// The pipe's calls block, and a blocking call on a synchronous handle can be ended from outside
// only by cancelling it in its thread: a thread of the pipe's own does that when the call's
// time is up, or when a read is interrupted.
struct FastcgiPipe::Watch {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool stop = false;

    UniqueHandle caller;  // the thread whose call blocks
    DWORD callerId = 0;
    bool blocking = false;
    bool interruptible = false;
    std::optional<Clock::time_point> deadline;
    bool timeUp = false;       // the blocking call was cancelled for its time
    bool interrupted = false;  // Interrupt() not yet answered by a read

    enum class Cut { kNone, kTime, kInterrupt };

    ~Watch() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            if (!blocking) {
                changed.wait(lock);
                continue;
            }
            const bool interruptNow = interruptible && interrupted;
            const bool timeNow = deadline && Clock::now() >= *deadline;
            if (!interruptNow && !timeNow) {
                if (deadline) {
                    changed.wait_until(lock, *deadline);
                } else {
                    changed.wait(lock);
                }
                continue;
            }
            if (timeNow) timeUp = true;
            // Finds nothing to cancel while the call has not yet entered the system, or once it
            // has returned: tried again until the caller says it is back.
            ::CancelSynchronousIo(caller.get());
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // Before a call that may block on this thread. False when the call cannot be guarded (no
    // handle of this thread): it then runs unguarded.
    bool Arm(std::uint32_t timeoutMs, bool canInterrupt) {
        std::lock_guard<std::mutex> lock(mutex);
        if (callerId != ::GetCurrentThreadId()) {
            HANDLE self = nullptr;
            if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
                return false;
            }
            caller.reset(self);
            callerId = ::GetCurrentThreadId();
        }
        if (!thread.joinable()) thread = std::thread([this] { Run(); });
        blocking = true;
        interruptible = canInterrupt;
        timeUp = false;
        deadline.reset();
        if (timeoutMs != kNoTimeLimit) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        changed.notify_all();
        return true;
    }

    // After the call: why it was cancelled, if it was. An interrupt that came while the call
    // completed anyway is left for the next read.
    Cut Disarm(bool cancelled) {
        std::lock_guard<std::mutex> lock(mutex);
        blocking = false;
        if (!cancelled) return Cut::kNone;
        if (timeUp || !interruptible) return Cut::kTime;
        interrupted = false;
        return Cut::kInterrupt;
    }

    bool TakeInterrupt() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(interrupted, false);
    }
};

FastcgiPipe::FastcgiPipe() : watch_(std::make_unique<Watch>()) {}

FastcgiPipe::~FastcgiPipe() = default;

int FastcgiPipe::AdoptStandardInput() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    DWORD flags = 0;
    if (!::GetNamedPipeInfo(input, &flags, nullptr, nullptr, nullptr)) return static_cast<int>(::GetLastError());
    if ((flags & PIPE_SERVER_END) == 0) return ERROR_INVALID_HANDLE;
    handle_ = input;
    return 0;
}

int FastcgiPipe::Accept() {
    if (int error = InjectedFailure(OsCall::Open)) return error;
    watch_->TakeInterrupt();  // meant for the client before
    if (::ConnectNamedPipe(handle_, nullptr)) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_PIPE_CONNECTED ? 0 : static_cast<int>(error);  // the client came first
}

void FastcgiPipe::Disconnect(std::uint32_t flushTimeoutMs) {
    if (flushTimeoutMs != 0) {
        const bool guarded = flushTimeoutMs != kNoTimeLimit && watch_->Arm(flushTimeoutMs, false);
        const BOOL flushed = ::FlushFileBuffers(handle_);
        if (guarded) watch_->Disarm(!flushed);
    }
    ::DisconnectNamedPipe(handle_);
}

FastcgiPipe::Received FastcgiPipe::Read(char* buffer, std::size_t size, std::uint32_t timeoutMs) {
    Received received;
    if (int error = InjectedFailure(OsCall::Read)) {
        received.error = error;
        return received;
    }
    if (watch_->TakeInterrupt()) {
        received.interrupted = true;
        return received;
    }
    auto failed = [&received](DWORD error) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA) {
            received.ended = true;
        } else {
            received.error = static_cast<int>(error);
        }
        return received;
    };
    // What has come already is read without a wait to guard.
    DWORD available = 0;
    if (!::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) return failed(::GetLastError());
    if (available == 0 && timeoutMs == 0) {
        received.timedOut = true;
        return received;
    }
    const bool guarded = available == 0 && watch_->Arm(timeoutMs, true);
    const DWORD want = static_cast<DWORD>(available > 0 ? std::min<std::size_t>(size, available) : size);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle_, buffer, want, &got, nullptr);
    const DWORD error = ok ? 0 : ::GetLastError();
    const Watch::Cut cut = guarded ? watch_->Disarm(error == ERROR_OPERATION_ABORTED) : Watch::Cut::kNone;
    if (ok || error == ERROR_MORE_DATA) {  // a message longer than the buffer: the rest comes next
        received.count = got;
        return received;
    }
    if (cut == Watch::Cut::kTime) {
        received.timedOut = true;
        return received;
    }
    if (cut == Watch::Cut::kInterrupt) {
        received.interrupted = true;
        return received;
    }
    return failed(error);
}

void FastcgiPipe::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        watch_->interrupted = true;
    }
    watch_->changed.notify_all();
}

int FastcgiPipe::Write(const char* data, std::size_t size, std::uint32_t timeoutMs) {
    if (int error = InjectedFailure(OsCall::Write)) return error;
    const bool guarded = timeoutMs != kNoTimeLimit && watch_->Arm(timeoutMs, false);
    DWORD error = 0;
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle_, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)), &written, nullptr)) {
            error = ::GetLastError();
            break;
        }
        data += written;
        size -= written;
    }
    const Watch::Cut cut = guarded ? watch_->Disarm(error == ERROR_OPERATION_ABORTED) : Watch::Cut::kNone;
    if (cut == Watch::Cut::kTime) return ERROR_TIMEOUT;
    return static_cast<int>(error);
}

bool WatchShutdownEvent(std::function<void()> onRequest) {
    char value[32];
    const DWORD length = ::GetEnvironmentVariableA("_FCGI_SHUTDOWN_EVENT_", value, sizeof value);
    if (length == 0 || length >= sizeof value) return false;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value, &end, 10);
    if (end == value || *end != '\0' || number == 0) return false;
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
    if (::WaitForSingleObject(event, 0) == WAIT_FAILED) return false;  // no handle of ours
    std::thread([event, onRequest = std::move(onRequest)] {
        if (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) onRequest();
    }).detach();
    return true;
}

}  // namespace kavrel::os
