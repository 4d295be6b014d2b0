// Hands one message to an SMTP server.
#pragma once

#include <string>
#include <string_view>

#include "message.h"
#include "smtp_server.h"
#include "tls_mode.h"

namespace kavrel::mail {

struct Envelope {
    std::string_view from;
    std::string_view to;
};

struct TlsSettings {
    TlsMode mode = TlsMode::kTry;
    // Certificate authorities to trust instead of the system's (a site's own); null for the system's.
    const char* caFile = nullptr;
};

// Empty when the server accepted the message; otherwise what went wrong. The session goes over
// TLS (STARTTLS) as tls.mode says, checking the server's certificate. libcurl builds the MIME
// message from message: its header fields, then the one text part.
std::string SendMessage(const SmtpServer& server, const Envelope& envelope, const Message& message,
                        const TlsSettings& tls);

}  // namespace kavrel::mail
