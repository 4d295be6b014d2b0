#include "os/fastcgi_pipe.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

#include "os/fault_injection.h"

namespace kavrel::os {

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
    if (::ConnectNamedPipe(handle_, nullptr)) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_PIPE_CONNECTED ? 0 : static_cast<int>(error);  // the client came first
}

void FastcgiPipe::Disconnect() {
    ::FlushFileBuffers(handle_);
    ::DisconnectNamedPipe(handle_);
}

int FastcgiPipe::Read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (int error = InjectedFailure(OsCall::Read)) return error;
    DWORD read = 0;
    if (!::ReadFile(handle_, buffer, static_cast<DWORD>(size), &read, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (error != ERROR_MORE_DATA) return static_cast<int>(error);
    }
    got = read;
    return 0;
}

int FastcgiPipe::Write(const char* data, std::size_t size) {
    if (int error = InjectedFailure(OsCall::Write)) return error;
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr)) {
            return static_cast<int>(::GetLastError());
        }
        data += written;
        size -= written;
    }
    return 0;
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
