// Windows command lines: how to write arguments so that a started program's C runtime (and
// CommandLineToArgvW) splits them back exactly, and the split itself, which the POSIX port uses
// to start the same command lines without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// One argument after the program name. Returned unchanged when it is non-empty and holds no
// blank, tab or double quote; otherwise in double quotes, with a quote written as \" and the
// backslashes in front of a quote (or of the closing quote) doubled.
std::string QuoteArgument(std::string_view argument);

// The same argument, always in double quotes (for parts that a command line quotes anyway).
std::string QuoteArgumentAlways(std::string_view argument);

// The program name, the first part of a command line, is split by a simpler rule: quotes group,
// backslashes are literal, and it cannot hold a double quote. Returned unchanged when it is
// non-empty and holds no blank or tab, otherwise in double quotes. Empty when the name holds a
// double quote, since no command line can carry that.
std::string QuoteProgramName(std::string_view program);

// Splits a command line as the C runtime does for argv: the program name by its own rule, then
// arguments separated by blanks and tabs, where 2n backslashes and a quote give n backslashes
// and open or close a quoted part, 2n+1 backslashes and a quote give n backslashes and a
// literal quote, other backslashes are literal, and "" inside a quoted part is a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace kavrel
