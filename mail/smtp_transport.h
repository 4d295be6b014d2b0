// Hands one message to an SMTP server.
#pragma once

#include <string>
#include <string_view>

#include "smtp_server.h"

namespace kavrel::mail {

struct Envelope {
    std::string_view from;
    std::string_view to;
};

// Empty when the server accepted the message; otherwise what went wrong. Upgrades the session to
// TLS with STARTTLS whenever the server offers it, checking the server's certificate against the
// system's certificate authorities, or against those in caFile when it is given (a site's own).
std::string SendMessage(const SmtpServer& server, const Envelope& envelope, std::string_view message,
                        const char* caFile);

}  // namespace kavrel::mail
