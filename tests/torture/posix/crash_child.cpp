// The killed installation in a forked child: it starts with the parent's memory, run folder
// included.
#include "crash_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/fault_plan.h"

namespace kavrel::test {

bool ChildKilledAt(const std::filesystem::path& runFolder, unsigned n) {
    // Output buffered before the fork would otherwise be written twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return false;
    }
    if (child == 0) RunKilledInstallation(runFolder, n);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == os::fault::kCrashStatus;
}

}  // namespace kavrel::test
