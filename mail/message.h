// The message as it goes over SMTP: header lines, an empty line, the body; every line ended by
// CR LF. Lines starting with '.' are left as they are: the SMTP transfer escapes them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kavrel::mail {

struct MessageHeader {
    std::string_view from;
    std::string_view to;
    std::string_view subject;
    std::string_view date;       // as FormatDate gives it
    std::string_view messageId;  // as FormatMessageId gives it
};

// The file's text with each line end (CR LF, a lone LF or a lone CR) made one CR LF, since SMTP
// carries no other; every other byte stays.
std::string ToSmtpLines(std::string_view text);

// The message: Date, From, To, Subject and Message-ID, then the body as ToSmtpLines makes it.
std::string BuildMessage(const MessageHeader& header, std::string_view fileText);

// The date in the form mail headers use, in UTC: "Tue, 05 Mar 1996 14:03:09 +0000".
std::string FormatDate(std::time_t when);

// "<unique@domain>" with the sender's domain, so that the id is unique wherever the mail goes.
std::string FormatMessageId(std::string_view unique, std::string_view senderAddress);

}  // namespace kavrel::mail
