#include "os/environment.h"

#include <cstdlib>

namespace kavrel::launcher::os {

std::optional<std::string> SearchPathVariable() {
    const char* value = std::getenv("PATH");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace kavrel::launcher::os
