// The launcher's view of its environment.
#pragma once

#include <optional>
#include <string>

namespace kavrel::launcher::os {

// The search path variable as the launcher's environment holds it; nullopt when it is not set.
// On Windows its name matches in any case ("Path" as well as "PATH").
std::optional<std::string> SearchPathVariable();

}  // namespace kavrel::launcher::os
