// The launcher replaces itself with the interpreter: no process stays behind, signals reach the
// interpreter directly, and the exit status is the interpreter's own.
#include "os/interpreter_start.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "interpreter_command.h"

namespace kavrel::launcher::os {

SearchRules InterpreterSearchRules() { return PosixRules(PATH_MAX); }

namespace {

bool IsNotFoundError(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

}  // namespace

struct InterpreterStart::State {};

InterpreterStart::InterpreterStart() = default;
InterpreterStart::~InterpreterStart() = default;

Verdict InterpreterStart::Try(const std::string& candidate) {
    std::string name(InterpreterSearchRules().programName);
    std::string script(kBootstrapScript);
    char* const argv[] = {name.data(), script.data(), nullptr};
    ::execv(candidate.c_str(), argv);
    return IsNotFoundError(errno) ? Verdict::kNotFoundGoOn : Verdict::kStop;
}

// execv returns only when it failed.
bool InterpreterStart::Started() const { return false; }
std::uint32_t InterpreterStart::Wait() { return static_cast<std::uint32_t>(-1); }

}  // namespace kavrel::launcher::os
