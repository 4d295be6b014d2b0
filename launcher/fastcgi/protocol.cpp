/*
 * Encodes and decodes FastCGI records in memory, with numbers in big-endian order. Incoming bytes
 * gather in RecordReader, which gives a record out once its header, content and padding have all
 * arrived; the parsing functions then read that record's content and answer nullopt when it is
 * malformed. Outgoing records are appended to a string the caller owns, and they all pass through
 * AppendRecord, which alone writes headers and padding.
 */
#include "protocol.h"

#include <iterator>

namespace kavrel::fastcgi {
namespace {

constexpr std::uint8_t kVersion = 1;

// The cast to an unsigned type matters where char is signed: a 0xff byte would otherwise widen to
// -1 and spoil the shifts and masks that use it.
std::uint8_t Byte(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

void AppendUint16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void AppendUint32(std::string& out, std::uint32_t v) {
    AppendUint16(out, static_cast<std::uint16_t>(v >> 16));
    AppendUint16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Lengths below 128 take one byte; longer ones take four, with the top bit set to mark the long
// form, so 300 is written 80 00 01 2c. A length has to stay below 2^31, as its own top bit would
// be lost in the mark.
void AppendLength(std::string& out, std::size_t length) {
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else {
        AppendUint32(out, static_cast<std::uint32_t>(length) | 0x80000000u);
    }
}

// Reads a pair length at `at`, moving past it; nullopt when it runs past the end.
std::optional<std::size_t> ReadLength(std::string_view s, std::size_t& at) {
    if (at >= s.size()) return std::nullopt;
    if ((Byte(s, at) & 0x80) == 0) return Byte(s, at++);
    if (s.size() - at < 4) return std::nullopt;
    // The mask takes the long-form mark off the first byte, which leaves a 31-bit length.
    std::size_t length = (std::size_t{Byte(s, at)} & 0x7f) << 24 | std::size_t{Byte(s, at + 1)} << 16 |
                         std::size_t{Byte(s, at + 2)} << 8 | Byte(s, at + 3);
    at += 4;
    return length;
}

}  // namespace

std::optional<Record> RecordReader::Next() {
    if (broken_) return std::nullopt;
    std::string_view rest(buffer_);
    rest.remove_prefix(consumed_);
    if (rest.size() < kHeaderSize) return std::nullopt;
    if (Byte(rest, 0) != kVersion) {
        // The version is tested as soon as a header is there, without waiting for the content,
        // because the lengths in a header of another version cannot be relied on to find the next
        // record.
        broken_ = true;
        return std::nullopt;
    }
    const std::size_t contentLength = std::size_t{Byte(rest, 4)} << 8 | Byte(rest, 5);
    // Padding counts towards the record though it is not returned: 13 bytes of content with 3 of
    // padding make 8 + 13 + 3 = 24.
    const std::size_t total = kHeaderSize + contentLength + Byte(rest, 6);
    // Nothing has been consumed yet, so the next call starts again from this same header.
    if (rest.size() < total) return std::nullopt;
    Record record;
    record.type = Byte(rest, 1);
    record.requestId = static_cast<std::uint16_t>(Byte(rest, 2) << 8 | Byte(rest, 3));
    // The content is copied because `rest` is a view into buffer_, which the erase below changes.
    record.content.assign(rest.substr(kHeaderSize, contentLength));
    consumed_ += total;
    // Drop what was read once it outweighs what is left, so the buffer stays the size of a record.
    if (consumed_ > buffer_.size() / 2) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return record;
}

std::optional<BeginRequest> ParseBeginRequest(std::string_view content) {
    if (content.size() < 8) return std::nullopt;
    return BeginRequest{static_cast<std::uint16_t>(Byte(content, 0) << 8 | Byte(content, 1)),
                        (Byte(content, 2) & 1) != 0};
}

std::optional<NameValuePairs> ParseNameValuePairs(std::string_view content) {
    NameValuePairs pairs;
    std::size_t at = 0;
    while (at < content.size()) {
        const auto nameLength = ReadLength(content, at);
        if (!nameLength) return std::nullopt;
        const auto valueLength = ReadLength(content, at);
        if (!valueLength) return std::nullopt;
        // Written with subtractions so that no sum of lengths taken from the input can wrap.
        // ReadLength leaves `at` no further than the end, and the second test runs only when the
        // name is known to fit.
        if (*nameLength > content.size() - at || *valueLength > content.size() - at - *nameLength) {
            return std::nullopt;
        }
        pairs.emplace_back(content.substr(at, *nameLength), content.substr(at + *nameLength, *valueLength));
        at += *nameLength + *valueLength;
    }
    return pairs;
}

// Both lengths come before both texts, the order ParseNameValuePairs reads them in.
void AppendNameValuePair(std::string& out, std::string_view name, std::string_view value) {
    AppendLength(out, name.size());
    AppendLength(out, value.size());
    out += name;
    out += value;
}

void AppendRecord(std::string& out, RecordType type, std::uint16_t requestId, std::string_view content) {
    // The outer modulo turns 8 into 0 when the content is already a multiple of eight; 13 bytes
    // get 3 of padding.
    const std::size_t padding = (8 - content.size() % 8) % 8;
    out += static_cast<char>(kVersion);
    out += static_cast<char>(type);
    AppendUint16(out, requestId);
    // The length field has 16 bits, so longer content would be announced with a wrong length;
    // AppendStream is what splits it.
    AppendUint16(out, static_cast<std::uint16_t>(content.size()));
    out += static_cast<char>(padding);
    out += '\0';
    out += content;
    out.append(padding, '\0');
}

void AppendStream(std::string& out, RecordType type, std::uint16_t requestId, std::string_view data) {
    // The largest multiple of eight that fits, so that no record needs padding but the last.
    constexpr std::size_t kChunk = kMaxContent - kMaxContent % 8;
    // With chunks of 65528 bytes, 100000 bytes go out as records of 65528 and 34472.
    while (!data.empty()) {
        const std::string_view chunk = data.substr(0, kChunk);
        AppendRecord(out, type, requestId, chunk);
        data.remove_prefix(chunk.size());
    }
}

void AppendEndRequest(std::string& out, std::uint16_t requestId, std::uint32_t appStatus, ProtocolStatus status) {
    std::string body;
    AppendUint32(body, appStatus);
    body += static_cast<char>(status);
    // Three reserved bytes fill the body up to eight.
    body.append(3, '\0');
    AppendRecord(out, RecordType::kEndRequest, requestId, body);
}

void AppendUnknownType(std::string& out, std::uint8_t type) {
    std::string body(8, '\0');
    body[0] = static_cast<char>(type);
    // Request id 0 marks a record about the connection itself, not about a request.
    AppendRecord(out, RecordType::kUnknownType, 0, body);
}

std::string GetValuesResult(const NameValuePairs& asked, Capacity capacity) {
    // Each known variable once, in the order first asked: a query that repeats a name must not
    // make an answer longer than one record can hold.
    const std::pair<const char*, std::string> known[] = {
        {"FCGI_MAX_CONNS", std::to_string(capacity.maxConnections)},
        {"FCGI_MAX_REQS", std::to_string(capacity.maxRequests)},
        {"FCGI_MPXS_CONNS", "0"},
    };
    bool answered[std::size(known)] = {};
    std::string content;
    for (const auto& pair : asked) {
        for (std::size_t i = 0; i < std::size(known); ++i) {
            if (answered[i] || pair.first != known[i].first) continue;
            answered[i] = true;
            AppendNameValuePair(content, known[i].first, known[i].second);
        }
    }
    std::string out;
    // A query that names none of these variables still gets its record, with empty content.
    AppendRecord(out, RecordType::kGetValuesResult, 0, content);
    return out;
}

}  // namespace kavrel::fastcgi
