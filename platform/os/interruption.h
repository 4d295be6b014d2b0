// An installation that is asked to stop finishes the file step in progress and puts everything
// back, instead of ending half-done: while a guard lives, the interrupting signals (SIGINT,
// SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing the console) only raise a request
// that the run checks between its steps. A closed output (SIGPIPE) and a file grown past its
// limit (SIGXFSZ) become write errors like any other.
#pragma once

#include <string>

namespace kavrel::os {

class InterruptionGuard {
public:
    InterruptionGuard();
    // The interrupting signals get their earlier handling back; a pending request stays readable.
    // SIGPIPE and SIGXFSZ stay ignored, since output may still be flushed after the guard.
    ~InterruptionGuard();
    InterruptionGuard(const InterruptionGuard&) = delete;
    InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

// The interruption asked for since the guard began, for the user ("SIGTERM", "Ctrl-C"); empty
// when none was.
std::string InterruptionRequested();

}  // namespace kavrel::os
