// The webmaster password as read from a file or standard input.
#pragma once

#include <string>

namespace kavrel::host {

struct PasswordText {
    std::string password;
    std::string error;  // empty when usable
};

// The text without the one line end that editors and echo put after it. Empty text, a NUL
// and a line break inside are refused: the library stores the bytes up to the first NUL, and
// the product reads the file as one line.
PasswordText PasswordFromText(std::string text);

}  // namespace kavrel::host
