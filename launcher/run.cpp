#include "run.h"

#include "interpreter_search.h"
#include "os/environment.h"
#include "os/interpreter_start.h"

namespace kavrel::launcher {

int RunInterpreter() {
    os::InterpreterStart start;
    SearchInterpreter(os::InterpreterSearchRules(), os::SearchPathVariable(),
                      [&start](const std::string& candidate) { return start.Try(candidate); });
    if (!start.Started()) return -1;
    return static_cast<int>(start.Wait());
}

}  // namespace kavrel::launcher
