// Ctrl-C and Ctrl-Break reach every process on the console. The launcher leaves them to the
// interpreter: were it to end on one, the interpreter's own handling would be cut short.
#pragma once

namespace kavrel::os {

// Ignores Ctrl-C and Ctrl-Break in this process from now on. A handler routine, unlike the
// process-wide ignore flag, is not inherited, so started programs keep the default.
void IgnoreConsoleBreaks();

}  // namespace kavrel::os
