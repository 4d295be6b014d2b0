#include "password_file.h"

#include "input_file.h"

namespace kavrel::host {

PasswordText ReadPasswordFile(const std::string& path) {
    InputFile read = ReadInputFile(path, "the password file");
    if (!read.error.empty()) return {{}, read.error};
    return PasswordFromFileBytes(read.bytes, "the password file " + path);
}

}  // namespace kavrel::host
