// The command line that mails a file through the mail utility.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// program file -s "subject" -t "address" -f "address": the one address is both recipient and
// sender. Each part reaches the mailer as exactly one argument: the program and the file are
// quoted only when they hold a blank, a tab or a quote (or are empty), and the quoted parts
// escape their quotes and the backslashes before them. Without such characters the line is
// exactly that pattern. Empty when the program name holds a double quote (no file has one).
std::string MailCommandLine(std::string_view program, std::string_view file, std::string_view subject,
                            std::string_view address);

}  // namespace kavrel
