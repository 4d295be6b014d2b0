// Facts about the running host program.
#pragma once

#include <string>

namespace kavrel::host::os {

std::string CurrentDirectory();

// The folder of the running program, with a trailing separator.
std::string ProgramDirectory();

// The system's words for an error code of file-system calls.
std::string ErrorText(int error);

}  // namespace kavrel::host::os
