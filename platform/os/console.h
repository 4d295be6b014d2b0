// The user's terminal, for the password, which must never be echoed.
#pragma once

#include <optional>
#include <string>

namespace kavrel::os {

bool StandardInputIsTerminal();

// Shows prompt on the terminal and reads one line with echo off; the line end is not part of
// the result. Nothing when there is no terminal or it ends.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

// Everything on standard input, as bytes.
std::string ReadStandardInput();

}  // namespace kavrel::os
