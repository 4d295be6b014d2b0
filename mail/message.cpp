#include "message.h"

#include <cstdio>

namespace kavrel::mail {

std::string ToSmtpLines(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines += c;
        }
    }
    return lines;
}

std::string BuildMessage(const MessageHeader& header, std::string_view fileText) {
    std::string message;
    const auto line = [&message](std::string_view name, std::string_view value) {
        message.append(name).append(": ").append(value).append("\r\n");
    };
    line("Date", header.date);
    line("From", header.from);
    line("To", header.to);
    line("Subject", header.subject);
    line("Message-ID", header.messageId);
    message += "\r\n";
    message += ToSmtpLines(fileText);
    return message;
}

std::string FormatDate(std::time_t when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string FormatMessageId(std::string_view unique, std::string_view senderAddress) {
    const auto at = senderAddress.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? "localhost" : senderAddress.substr(at + 1);
    std::string id = "<";
    id.append(unique).append("@").append(domain).append(">");
    return id;
}

}  // namespace kavrel::mail
