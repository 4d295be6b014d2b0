#include "run.h"

#include "interpreter_command.h"
#include "interpreter_search.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "os/waited_child.h"

namespace kavrel::launcher {

int RunInterpreter() {
    const SearchRules rules =
        os::NativePathStyle() == PathStyle::Windows ? kWindowsRules : PosixRules(os::MaxPathLength());
    const std::string commandLine = InterpreterCommandLine(rules.programName);
    os::WaitedChild interpreter;
    SearchInterpreter(rules, os::EnvironmentVariable("PATH"), [&](const std::string& candidate) {
        if (interpreter.Started()) return Verdict::kStop;
        const int error = interpreter.Start(candidate, commandLine);
        return VerdictAfterStart(rules, error, [&] {
            const os::PathKind kind = os::KindOf(candidate);
            return kind != os::PathKind::Missing && kind != os::PathKind::Unknown;
        });
    });
    if (!interpreter.Started()) return -1;
    return static_cast<int>(interpreter.Wait());
}

}  // namespace kavrel::launcher
