#include "os/console.h"

#include <windows.h>

#include "os/win32/unique_handle.h"

namespace kavrel::os {
namespace {

// Puts the console's echo back however the read ends.
class EchoOff {
public:
    explicit EchoOff(HANDLE input) : input_(input) {
        if (::GetConsoleMode(input_, &saved_)) {
            active_ = ::SetConsoleMode(input_, (saved_ | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
    }
    ~EchoOff() {
        if (active_) ::SetConsoleMode(input_, saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_ != FALSE; }

private:
    HANDLE input_;
    DWORD saved_ = 0;
    BOOL active_ = FALSE;
};

void Write(HANDLE output, const std::string& text) {
    DWORD written = 0;
    ::WriteConsoleA(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
    UniqueHandle input(::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    UniqueHandle output(::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input || !output) return std::nullopt;
    Write(output.get(), prompt);
    std::string line;
    {
        EchoOff echoOff(input.get());
        if (!echoOff.active()) return std::nullopt;
        for (;;) {
            char c;
            DWORD got = 0;
            if (!::ReadConsoleA(input.get(), &c, 1, &got, nullptr) || got == 0) return std::nullopt;
            if (c == '\n') break;
            if (c != '\r') line.push_back(c);
        }
    }
    Write(output.get(), "\r\n");
    return line;
}

std::string ReadStandardInput() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

}  // namespace kavrel::os
