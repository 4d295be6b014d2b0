// The one thing the launcher asks of the interpreter: run the bootstrap script that lies in the
// working directory.
#pragma once

#include <string>
#include <string_view>

#include "kavrelsetup.h"

namespace kavrel::launcher {

inline constexpr std::string_view kBootstrapScript = KAVREL_BOOTSTRAP_NAME;

// The interpreter's command line as one string: its bare name, one space, the script. The name
// is the bare one also when the program was found elsewhere; nothing is quoted.
inline std::string InterpreterCommandLine(std::string_view programName) {
    std::string line(programName);
    line += ' ';
    line += kBootstrapScript;
    return line;
}

}  // namespace kavrel::launcher
