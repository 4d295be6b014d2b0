#include "password_text.h"

namespace kavrel::host {

PasswordText PasswordFromText(std::string text) {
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

}  // namespace kavrel::host
