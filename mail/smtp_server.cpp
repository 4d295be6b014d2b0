#include "smtp_server.h"

#include <cctype>

namespace kavrel::mail {

namespace {

bool IsHostName(std::string_view host) {
    if (host.empty()) return false;
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

bool IsBracketedV6(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (unsigned char c : host.substr(1, host.size() - 2)) {
        if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    }
    return true;
}

std::optional<unsigned> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<SmtpServer> ParseSmtpServer(std::string_view text) {
    std::string_view host = text, port;
    const auto close = text.rfind(']');
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    if (!IsHostName(host) && !IsBracketedV6(host)) return std::nullopt;
    SmtpServer server{std::string(host), 25};
    if (!port.empty()) {
        const auto number = ParsePort(port);
        if (!number) return std::nullopt;
        server.port = *number;
    }
    return server;
}

std::string_view ChooseSmtpServer(const std::optional<std::string>& option, const char* environment) {
    if (option) return *option;
    if (environment && *environment) return environment;
    return "localhost:25";
}

std::string SmtpUrl(const SmtpServer& server, std::string_view clientName) {
    std::string url = "smtp://" + server.host + ":" + std::to_string(server.port) + "/";
    if (IsHostName(clientName)) url += clientName;
    return url;
}

}  // namespace kavrel::mail
