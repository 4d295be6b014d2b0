// Where the mail goes: host[:port], as -server or KAVREL_SMTP_SERVER name it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::mail {

struct SmtpServer {
    std::string host;  // a name, an IPv4 address, or an IPv6 address in brackets
    unsigned port = 25;
};

// host, host:port, [v6] or [v6]:port. Empty for anything else, so that a value can never carry a
// user, a path or a second URL into the SMTP URL.
std::optional<SmtpServer> ParseSmtpServer(std::string_view text);

// The server to use: the -server value when given, else the environment's value when not empty,
// else localhost:25.
std::string_view ChooseSmtpServer(const std::optional<std::string>& option, const char* environment);

// smtp://host:port/ with the name the client greets the server with (EHLO), when it is usable.
std::string SmtpUrl(const SmtpServer& server, std::string_view clientName);

}  // namespace kavrel::mail
