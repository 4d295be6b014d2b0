// Builds InstallSettings records the way a host fills them: each field copied in by position.
#pragma once

#include <cstring>
#include <string_view>

#include "kavrelsetup.h"

namespace kavrel::test {

template <std::size_t Width>
void SetField(char (&field)[Width], std::string_view value) {
    std::memset(field, 0, Width);
    std::memcpy(field, value.data(), value.size() < Width ? value.size() : Width);
}

// A record with every field filled with a plausible Windows installation.
inline InstallSettings SampleSettings() {
    InstallSettings s{};
    SetField(s.BaseDirectory, "C:\\www");
    SetField(s.InstallationDirectory, "C:\\www\\cgi-bin");
    SetField(s.RootDirectory, "C:\\www\\kavrel");
    SetField(s.HostField1, "host one");
    SetField(s.MailerDirectory, "C:\\blat");
    SetField(s.ImageUrl, "http://example.com/images");
    SetField(s.UserName, "Ann Smith");
    SetField(s.Company, "Example Ltd");
    SetField(s.Phone, "+1 555 0100");
    SetField(s.ContactEmail, "contact@example.com");
    SetField(s.AdminEmail, "admin@example.com");
    SetField(s.HostField2, "host two");
    SetField(s.SmtpServer, "smtp.example.com");
    return s;
}

}  // namespace kavrel::test
