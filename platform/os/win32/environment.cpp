#include "os/environment.h"

#include <windows.h>

#include <vector>

namespace kavrel::os {

std::string CurrentDirectory() {
    DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    std::vector<char> buffer(needed + 1);
    DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    return std::string(buffer.data(), length < buffer.size() ? length : 0);
}

std::string ProgramDirectory() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            std::string program(buffer.data(), length);
            return program.substr(0, program.find_last_of("\\/") + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    // The value may grow between the size query and the read; ask again until it fits.
    std::string value;
    DWORD size = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    for (;;) {
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        value.resize(size);
        const DWORD length = ::GetEnvironmentVariableA(name.c_str(), value.data(), size);
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length;
    }
}

void SetEnvironment(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

PathStyle NativePathStyle() { return PathStyle::Windows; }

std::size_t MaxPathLength() { return MAX_PATH; }

}  // namespace kavrel::os
