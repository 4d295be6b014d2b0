#include "tls_mode.h"

#include <cctype>

namespace kavrel::mail {

namespace {

bool SameLetters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<TlsMode> ParseTlsMode(const char* value) {
    const std::string_view text = value ? value : "";
    if (text.empty() || SameLetters(text, "try")) return TlsMode::kTry;
    if (SameLetters(text, "required")) return TlsMode::kRequired;
    if (SameLetters(text, "off")) return TlsMode::kOff;
    return std::nullopt;
}

bool OffersStartTls(std::string_view replyLine) {
    if (replyLine.size() < 4 || replyLine.substr(0, 3) != "250" || (replyLine[3] != '-' && replyLine[3] != ' ')) {
        return false;
    }
    std::string_view keyword = replyLine.substr(4);
    const auto end = keyword.find_first_of(" \t\r\n");
    if (end != std::string_view::npos) keyword = keyword.substr(0, end);
    return SameLetters(keyword, "starttls");
}

}  // namespace kavrel::mail
