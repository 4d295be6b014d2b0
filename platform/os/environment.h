// The running program's surroundings: its folders, its environment variables, the platform's
// path conventions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "rules/path_text.h"

namespace kavrel::os {

std::string CurrentDirectory();

// The folder of the running program, with a trailing separator.
std::string ProgramDirectory();

// A variable of this process's environment; nullopt when it is not set. On Windows the name
// matches in any case ("Path" as well as "PATH").
std::optional<std::string> EnvironmentVariable(const std::string& name);

// Sets a variable of this process's environment, which the programs it starts inherit.
void SetEnvironment(const std::string& name, const std::string& value);

unsigned long CurrentProcessId();

// The style of path this platform's system calls take.
PathStyle NativePathStyle();

// The longest path, terminator included, that the system's calls take.
std::size_t MaxPathLength();

}  // namespace kavrel::os
