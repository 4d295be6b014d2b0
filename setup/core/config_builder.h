// Turns the product's configuration template into its configuration: each line that starts with
// one of the installation variables becomes an assignment of the value the user entered.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/install_settings.h"

namespace kavrel {

struct BuiltConfig {
    std::string text;          // lines with bare LF line ends, as a text-mode write expects
    bool assignsRoot = false;  // a $kavrelRoot line was rewritten
};

// The builder for a template that arrives in pieces, as a text-mode read delivers it (see
// TextModeDecoder): lines may be split anywhere between pieces.
class ConfigBuilder {
public:
    explicit ConfigBuilder(const Settings& settings) : settings_(settings) {}
    // Appends the configuration text of every line that the piece completes to out.
    void Add(std::string_view templateText, std::string& out);
    // The end of the template: a last line without a line feed.
    void Finish(std::string& out);
    bool assignsRoot() const { return assignsRoot_; }

private:
    void AddLine(std::string_view line, std::string& out);

    const Settings& settings_;
    // The start of a line that may be a variable line, held until its end or until no name can
    // match it.
    std::string unfinishedLine_;
    // The piece ended inside a line that is known to be no variable line.
    bool inPlainLine_ = false;
    // The quoted value of each variable, by its place in the builder's list of names.
    static constexpr std::size_t kVariableCount = 10;
    std::array<std::string, kVariableCount> quoted_;
    std::array<bool, kVariableCount> quotedKnown_{};
    bool assignsRoot_ = false;
};

// The fields of the record that the configuration's variables come from, each read up to its NUL
// or its width. The others stay unread, SmtpServer above all: its width is the host's, so only a
// read up to its NUL could find its end, and a host that left it unterminated would have the
// builder read past the record.
Settings ConfigSettingsOf(const InstallSettings& record);

// templateText is the whole template as a text-mode read delivers it (see DecodeTextMode).
BuiltConfig BuildConfig(std::string_view templateText, const Settings& settings);

// The mailer program the product starts: the mailer directory joined with blat.exe, with
// forward slashes and without its drive.
std::string MailerProgramPath(std::string_view mailerDirectory);

}  // namespace kavrel
