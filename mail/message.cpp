#include "message.h"

#include <algorithm>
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

namespace {

constexpr std::size_t kHeaderLine = 76;   // RFC 2047's most for a line that holds encoded words
constexpr std::size_t kEncodedWord = 75;  // and for one encoded word

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The MIME name of a codeset whose every byte is one character, or empty. The C library says
// CP1252 where MIME says windows-1252.
std::string SingleByteCharset(std::string_view codeset) {
    const std::string upper = Upper(codeset);
    const std::string_view name = upper;
    if (StartsWith(name, "ISO-8859-") && AllDigits(name.substr(9))) return upper;
    if (name == "KOI8-R" || name == "KOI8-U") return upper;
    if (StartsWith(name, "CP125") && name.size() == 6 && AllDigits(name.substr(5))) {
        return "windows-" + upper.substr(2);
    }
    if (StartsWith(name, "WINDOWS-125") && name.size() == 12 && AllDigits(name.substr(11))) {
        return "windows-" + upper.substr(8);
    }
    return {};
}

// The bytes of the character that starts at text[at]: several for UTF-8, one for the others.
std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (utf8) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size() - at);
}

// RFC 2047's Q encoding, keeping plain only what is safe in any header (its rule 5(3)).
void AppendQEncoded(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// Text that can stand in the header as it is: printable ASCII and tabs, with no blank at either
// end (a reader drops those) and no "=?" (a reader would try to decode it).
bool IsPlainHeaderText(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!text.empty() && (blank(text.front()) || blank(text.back()))) return false;
    return text.find("=?") == std::string_view::npos;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        unsigned long code;
        unsigned long least;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string ChooseCharset(std::string_view systemCodeset, std::string_view subject, std::string_view text) {
    if (IsAscii(subject) && IsAscii(text)) return "US-ASCII";
    if (std::string single = SingleByteCharset(systemCodeset); !single.empty()) return single;
    if (IsValidUtf8(subject) && IsValidUtf8(text)) return "UTF-8";
    return "ISO-8859-1";
}

const char* ChooseTransferEncoding(std::string_view text) {
    // Quoted-printable writes these bytes as three characters, base64 every byte as 4/3.
    std::size_t escaped = 0;
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == '=' || c >= 0x7F) ++escaped;
    }
    return escaped * 6 > text.size() ? "base64" : "quoted-printable";
}

namespace {

// "Subject: <subject>" folded before blanks into lines of at most kHeaderLine characters, each
// continuation starting with its blank (unfolding takes out only the CR LF); empty when a run
// without blanks is too long for a line.
std::string FoldedPlainField(std::string_view name, std::string_view subject) {
    std::string field(name);
    std::size_t lineLength = field.size();
    for (std::size_t at = 0; at < subject.size();) {
        // A piece is the blanks before a word and the word, so that no line is only blanks.
        std::size_t end = subject.find_first_not_of(" \t", at);
        end = std::min(subject.find_first_of(" \t", end), subject.size());
        const std::string_view piece = subject.substr(at, end - at);
        if (lineLength + piece.size() > kHeaderLine) {
            if (at == 0 || piece.size() > kHeaderLine) return {};
            field += "\r\n";
            lineLength = 0;
        }
        field += piece;
        lineLength += piece.size();
        at = end;
    }
    return field;
}

}  // namespace

std::string SubjectField(std::string_view subject, std::string_view charset) {
    const std::string_view name = "Subject: ";
    if (IsPlainHeaderText(subject)) {
        if (std::string folded = FoldedPlainField(name, subject); !folded.empty()) return folded;
    }

    std::string field(name);
    const std::string open = "=?" + std::string(charset) + "?Q?";
    const std::string_view close = "?=";
    const bool utf8 = Upper(charset) == "UTF-8";
    std::size_t lineStart = field.size();  // what the line holds before its word
    std::string word, character;
    for (std::size_t at = 0; at < subject.size();) {
        const std::size_t length = CharacterLength(subject, at, utf8);
        character.clear();
        AppendQEncoded(character, subject.substr(at, length));
        const std::size_t room = std::min(kEncodedWord, kHeaderLine - lineStart);
        if (!word.empty() && open.size() + word.size() + character.size() + close.size() > room) {
            field.append(open).append(word).append(close).append("\r\n ");
            word.clear();
            lineStart = 1;
        }
        word += character;
        at += length;
    }
    return field.append(open).append(word).append(close);
}

Message BuildMessage(const MessageHeader& header, std::string_view fileText, std::string_view systemCodeset) {
    Message message;
    message.text = ToSmtpLines(fileText);
    const std::string charset = ChooseCharset(systemCodeset, header.subject, message.text);
    message.contentType = "text/plain; charset=" + charset;
    message.transferEncoding = ChooseTransferEncoding(message.text);
    const auto field = [](std::string_view name, std::string_view value) {
        return std::string(name).append(": ").append(value);
    };
    message.header = {field("Date", header.date), field("From", header.from), field("To", header.to),
                      SubjectField(header.subject, charset), field("Message-ID", header.messageId)};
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
