// The webmaster password read from its file.
#pragma once

#include <string>

#include "core/password_text.h"

namespace kavrel::host {

// Reads the password file at path, which must be a regular file: a name Windows takes as a
// device (NUL, COM1, \\.\COM1), and on POSIX a pipe or a device (/dev/tty, /dev/zero), is
// refused before anything is opened, since reading one waits for input that may never come, or
// never ends.
PasswordText ReadPasswordFile(const std::string& path);

}  // namespace kavrel::host
