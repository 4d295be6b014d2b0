/*
 * Turns text or a file's bytes into a password or a reason for refusal; bytes are decoded first
 * and then pass the same checks as text.
 */
#include "core/password_text.h"

#include "core/settings_encoding.h"

namespace kavrel::host {

PasswordText PasswordFromText(std::string text) {
    // The order matters: "pw\r\n" becomes "pw", while "pw\n\n" keeps one line break and is refused
    // below.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    PasswordText result;
    if (text.empty()) {
        result.error = "the password is empty";
    } else if (text.find('\0') != std::string::npos) {
        result.error = "the password holds a NUL byte";
    } else if (text.find_first_of("\r\n") != std::string::npos) {
        result.error = "the password holds a line break";
    } else {
        result.password = std::move(text);
    }
    return result;
}

PasswordText PasswordFromFileBytes(const std::string& bytes, const std::string& source) {
    DecodedText decoded = DecodeFileText(bytes);
    // The decoder's errors are worded to follow the source's name.
    if (!decoded.error.empty()) return {{}, source + " " + decoded.error};
    return PasswordFromText(std::move(decoded.text));
}

}  // namespace kavrel::host
