// Trying a candidate: starting the interpreter there with the launcher's environment, working
// directory and standard streams, and waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interpreter_search.h"

namespace kavrel::launcher::os {

// The search as this platform's program start spells it.
SearchRules InterpreterSearchRules();

class InterpreterStart {
public:
    InterpreterStart();
    ~InterpreterStart();
    InterpreterStart(const InterpreterStart&) = delete;
    InterpreterStart& operator=(const InterpreterStart&) = delete;

    // Starts the interpreter at `candidate` unless one was started already. kNotFoundGoOn when
    // there is no program at that path; kStop when it started or could not be started.
    Verdict Try(const std::string& candidate);
    bool Started() const;
    // Waits without time limit for the started interpreter and returns its exit status.
    std::uint32_t Wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kavrel::launcher::os
