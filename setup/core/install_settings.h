// The settings record as the core sees it: each field read up to its NUL or its width.
#pragma once

#include <string_view>

#include "kavrelsetup.h"

namespace kavrel {

// A field of fixed width: the text before the first NUL, never past the field's end.
template <std::size_t Width>
std::string_view FieldText(const char (&field)[Width]) {
    std::string_view whole(field, Width);
    return whole.substr(0, whole.find('\0'));
}

struct Settings {
    std::string_view baseDirectory;
    std::string_view installationDirectory;
    std::string_view rootDirectory;
    std::string_view mailerDirectory;
    std::string_view imageUrl;
    std::string_view userName;
    std::string_view company;
    std::string_view phone;
    std::string_view contactEmail;
    std::string_view adminEmail;
    std::string_view smtpServer;
};

// Views into the record; they stay valid as long as the record does.
Settings ReadSettings(const InstallSettings& record);

}  // namespace kavrel
