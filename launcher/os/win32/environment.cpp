#include "os/environment.h"

#include <windows.h>

namespace kavrel::launcher::os {

std::optional<std::string> SearchPathVariable() {
    // The value may grow between the size query and the read; ask again until it fits.
    std::string value;
    DWORD size = ::GetEnvironmentVariableA("PATH", nullptr, 0);
    for (;;) {
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        value.resize(size);
        const DWORD length = ::GetEnvironmentVariableA("PATH", value.data(), size);
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length;
    }
}

}  // namespace kavrel::launcher::os
