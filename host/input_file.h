// The files the installer reads its input from (the settings, the password): regular files
// only, so that a device or a pipe named by mistake is refused by name instead of read from,
// where it could hang or yield endless bytes.
#pragma once

#include <string>

namespace kavrel::host {

struct InputFile {
    std::string bytes;
    std::string error;  // "cannot read the WHAT PATH: why"; empty when read
};

// what names the file in the message ("the settings file").
InputFile ReadInputFile(const std::string& path, const std::string& what);

}  // namespace kavrel::host
