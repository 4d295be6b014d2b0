#include "os/message_box.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/fault_injection.h"

namespace kavrel::os {

// Without a desktop to show it on, the warning goes to standard error, caption first; reading
// it is the OK.
int ShowWarning(const std::string& caption, const std::string& text) {
    if (InjectedFailure(OsCall::MessageBox) != 0) return 0;
    std::string message = caption + "\n" + text + "\n";
    std::string_view rest = message;
    while (!rest.empty()) {
        ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return 1;
}

}  // namespace kavrel::os
