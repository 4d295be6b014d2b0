#include "password_text.h"

#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "rules/path_names.h"
#include "settings_encoding.h"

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

PasswordText PasswordFromFileBytes(const std::string& bytes, const std::string& source) {
    DecodedText decoded = DecodeFileText(bytes);
    if (!decoded.error.empty()) return {{}, source + " " + decoded.error};
    return PasswordFromText(std::move(decoded.text));
}

PasswordText ReadPasswordFile(const std::string& path) {
    const std::string cannot = "cannot read the password file " + path + ": ";
    // The rules every path of the installation is held to: on Windows they catch the devices by
    // name, before the system opens one.
    std::string why = PathNameProblem(path, os::NativePathStyle());
    if (!why.empty()) return {{}, cannot + why};
    os::PathKind kind = os::KindOf(path);
    if (kind == os::PathKind::Directory) return {{}, cannot + "it is a folder"};
    if (kind == os::PathKind::Other) {
        return {{}, cannot + "it is not a regular file but a device, a pipe or a socket, from which the password "
                             "cannot be read as a file's one line; name the file that holds it"};
    }
    os::ReadResult read = os::ReadWholeFile(path);
    if (read.error != 0) return {{}, cannot + os::ErrorText(read.error)};
    return PasswordFromFileBytes(read.bytes, "the password file " + path);
}

}  // namespace kavrel::host
