// Turns the product's configuration template into its configuration: each line that starts with
// one of the installation variables becomes an assignment of the value the user entered.
#pragma once

#include <string>
#include <string_view>

#include "install_settings.h"

namespace kavrel {

struct BuiltConfig {
    std::string text;          // lines with bare LF line ends, as a text-mode write expects
    bool assignsRoot = false;  // a $kavrelRoot line was rewritten
};

// templateText is the template as a text-mode read delivers it (see DecodeTextMode).
BuiltConfig BuildConfig(std::string_view templateText, const Settings& settings);

// The mailer program the product starts: the mailer directory joined with blat.exe, with
// forward slashes and without its drive.
std::string MailerProgramPath(std::string_view mailerDirectory);

}  // namespace kavrel
