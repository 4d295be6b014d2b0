// Facts about the running host program.
#pragma once

#include <string>

namespace kavrel::host::os {

std::string CurrentDirectory();

// The folder of the running program, with a trailing separator.
std::string ProgramDirectory();

// Sets a variable of this process's environment, which the programs it starts inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// The system's words for an error code of file-system calls.
std::string ErrorText(int error);

}  // namespace kavrel::host::os
