#include "run.h"

#include "interpreter_command.h"
#include "interpreter_search.h"
#include "os/environment.h"
#include "os/waited_child.h"

namespace kavrel::launcher {

int RunInterpreter() {
    const SearchRules rules =
        os::NativePathStyle() == PathStyle::Windows ? kWindowsRules : PosixRules(os::MaxPathLength());
    const std::string commandLine = InterpreterCommandLine(rules.programName);
    os::WaitedChild interpreter;
    SearchInterpreter(rules, os::EnvironmentVariable("PATH"), [&](const std::string& candidate) {
        if (interpreter.Started()) return Verdict::kStop;
        int error = interpreter.Start(candidate, commandLine);
        return error != 0 && rules.isMissingProgram(error) ? Verdict::kNotFoundGoOn : Verdict::kStop;
    });
    if (!interpreter.Started()) return -1;
    return static_cast<int>(interpreter.Wait());
}

}  // namespace kavrel::launcher
