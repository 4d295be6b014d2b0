// One run of the launcher: find the interpreter, start it once, hand back its exit status.
#pragma once

namespace kavrel::launcher {

// The interpreter's exit status, or -1 when none could be started. Where the platform replaces
// the launcher with the interpreter, this returns only when no interpreter could be started.
int RunInterpreter();

}  // namespace kavrel::launcher
