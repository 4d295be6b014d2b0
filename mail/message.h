// The message as a mail reader takes it: MIME, one text part in the file's character set, coded
// so that SMTP carries every byte and every line length through, with a header that holds only
// ASCII in lines of at most 76 characters. libcurl assembles the MIME structure (smtp_transport).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::mail {

struct MessageHeader {
    std::string_view from;
    std::string_view to;
    std::string_view subject;
    std::string_view date;       // as FormatDate gives it
    std::string_view messageId;  // as FormatMessageId gives it
};

struct Message {
    // Whole header fields, each as one string; a folded field holds its CR LF SP inside.
    std::vector<std::string> header;
    std::string text;              // the file's text, every line ended as ToSmtpLines makes it
    std::string contentType;       // "text/plain; charset=..."
    const char* transferEncoding = "base64";  // libcurl's name: "quoted-printable" or "base64"
};

// The file's text with each line end (CR LF, a lone LF or a lone CR) made one CR LF, since a text
// part carries no other; every other byte stays.
std::string ToSmtpLines(std::string_view text);

// The message: Date, From, To, Subject and Message-ID, and the file's text. The character set is
// that of the system (its codeset name as the C library gives it, e.g. "ISO-8859-1", "UTF-8";
// empty when unknown), as ChooseCharset settles it.
Message BuildMessage(const MessageHeader& header, std::string_view fileText, std::string_view systemCodeset);

// The MIME name of the character set that the subject and the text are declared in. Text that
// is all ASCII is US-ASCII. Otherwise the system's codeset when it is one whose every byte is a
// character (ISO-8859-*, KOI8-*, the Windows code pages), or UTF-8 when the text is valid UTF-8
// and the system says UTF-8 or nothing usable. Anything else is ISO-8859-1: bytes of no known
// code page still decode there, each to one character, and come back as they were.
std::string ChooseCharset(std::string_view systemCodeset, std::string_view subject, std::string_view text);

bool IsValidUtf8(std::string_view text);

// "quoted-printable", which keeps text that is mostly ASCII readable, unless base64 comes out
// shorter (mostly 8-bit or binary bytes, where quoted-printable triples each one).
const char* ChooseTransferEncoding(std::string_view text);

// "Subject: <subject>". Printable ASCII with nothing a reader would take for an encoded word
// stays as it is, folded before blanks when it is longer than a line. Anything else, or a run
// without blanks too long for a line, becomes RFC 2047 encoded words in the charset, none longer
// than 75 characters and none splitting a character, one to a line. Lines are folded with CR LF
// and none is longer than 76 characters.
std::string SubjectField(std::string_view subject, std::string_view charset);

// The date in the form mail headers use, in UTC: "Tue, 05 Mar 1996 14:03:09 +0000".
std::string FormatDate(std::time_t when);

// "<unique@domain>" with the sender's domain, so that the id is unique wherever the mail goes.
std::string FormatMessageId(std::string_view unique, std::string_view senderAddress);

}  // namespace kavrel::mail
