// The launcher's child on POSIX is the launcher itself: it replaces itself with the program, so
// no process stays behind, signals reach the program directly, and the exit status is the
// program's own.
#include "os/waited_child.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/fault_injection.h"

namespace kavrel::os {

struct WaitedChild::State {};

WaitedChild::WaitedChild() = default;
WaitedChild::~WaitedChild() = default;

int WaitedChild::Start(const std::string& path, const std::string& commandLine) {
    if (int error = InjectedFailure(OsCall::Start)) return error;
    std::string::size_type blank = commandLine.find(' ');
    std::string name = commandLine.substr(0, blank);
    std::string argument = blank == std::string::npos ? std::string() : commandLine.substr(blank + 1);
    std::vector<char*> argv{name.data()};
    if (blank != std::string::npos) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    return errno;
}

// execv returns only when it failed.
bool WaitedChild::Started() const { return false; }
std::uint32_t WaitedChild::Wait() { return static_cast<std::uint32_t>(-1); }

}  // namespace kavrel::os
