// The webmaster password as the user gave it, checked (password_file.h reads it from a file).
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

// A file's bytes as an editor saved them (a password file's, or a file fed to standard input): a
// UTF-16 file with its byte order mark is its text in UTF-8, and a UTF-8 byte order mark goes
// (see DecodeFileText); then as above. source names where the bytes came from, for the messages
// ("the password file pw.txt", "standard input").
PasswordText PasswordFromFileBytes(const std::string& bytes, const std::string& source);

}  // namespace kavrel::host
