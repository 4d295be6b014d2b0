// Starting another program, without waiting for it.
#pragma once

#include <string>

namespace kavrel::os {

// Windows-style start results: greater than 31 when started, otherwise one of these.
inline constexpr int kStarted = 33;
inline constexpr int kStartOutOfResources = 0;
inline constexpr int kStartFileNotFound = 2;
inline constexpr int kStartPathNotFound = 3;
inline constexpr int kStartAccessDenied = 5;
inline constexpr int kStartBadFormat = 11;

// Starts a command line (program name first, split by the Windows rules) minimised and without
// taking the focus, and returns at once. The program runs on its own: nothing is left to wait
// for or to reap.
[[nodiscard]] int StartDetached(const std::string& commandLine);

}  // namespace kavrel::os
