// Whether the session to the SMTP server goes over TLS (STARTTLS), as KAVREL_SMTP_TLS says.
#pragma once

#include <optional>
#include <string_view>

namespace kavrel::mail {

enum class TlsMode {
    kTry,       // TLS whenever the server offers STARTTLS; once offered, a failed STARTTLS fails
    kRequired,  // TLS or nothing: a server that does not offer STARTTLS is refused
    kOff,       // never TLS, even when offered
};

// "try", "required" or "off", in any case; no value or an empty one is "try". Empty for any
// other value.
std::optional<TlsMode> ParseTlsMode(const char* value);

// True for a line of the server's EHLO reply that offers STARTTLS ("250-STARTTLS",
// "250 STARTTLS", with or without its line end; the keyword in any case, as ESMTP allows).
bool OffersStartTls(std::string_view replyLine);

}  // namespace kavrel::mail
