// The FastCGI wire format as pure functions: records cut out of a byte stream, the bodies of the
// records a responder reads, and the records it writes. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::fastcgi {

enum class RecordType : std::uint8_t {
    kBeginRequest = 1,
    kAbortRequest = 2,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
    kData = 8,
    kGetValues = 9,
    kGetValuesResult = 10,
    kUnknownType = 11,
};

enum class Role : std::uint16_t { kResponder = 1, kAuthorizer = 2, kFilter = 3 };

enum class ProtocolStatus : std::uint8_t {
    kRequestComplete = 0,
    kCantMultiplex = 1,
    kOverloaded = 2,
    kUnknownRole = 3,
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxContent = 65535;

struct Record {
    std::uint8_t type = 0;  // kept raw: an unknown type is answered, not refused
    std::uint16_t requestId = 0;
    std::string content;
};

// Cuts whole records out of the bytes a connection delivers, in any slicing.
class RecordReader {
public:
    void Feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole record, or nullopt until more bytes come. A record whose version is not 1
    // makes the stream unreadable: Broken() says so from then on.
    std::optional<Record> Next();
    bool Broken() const { return broken_; }
    // Bytes received but not yet part of a whole record.
    std::size_t Pending() const { return buffer_.size() - consumed_; }

private:
    std::string buffer_;
    std::size_t consumed_ = 0;
    bool broken_ = false;
};

struct BeginRequest {
    std::uint16_t role = 0;
    bool keepConnection = false;
};
// nullopt when the body is shorter than the protocol's eight bytes.
std::optional<BeginRequest> ParseBeginRequest(std::string_view content);

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;
// The name-value pairs of PARAMS or GET_VALUES content, or nullopt when a length runs past
// the end.
std::optional<NameValuePairs> ParseNameValuePairs(std::string_view content);
void AppendNameValuePair(std::string& out, std::string_view name, std::string_view value);

// One record, content at most kMaxContent bytes, padded to a multiple of eight.
void AppendRecord(std::string& out, RecordType type, std::uint16_t requestId, std::string_view content);
// A stream's data as as many records as it takes; nothing for empty data (an empty record
// ends a stream, and is written with AppendRecord).
void AppendStream(std::string& out, RecordType type, std::uint16_t requestId, std::string_view data);
void AppendEndRequest(std::string& out, std::uint16_t requestId, std::uint32_t appStatus, ProtocolStatus status);
void AppendUnknownType(std::string& out, std::uint8_t type);

// What this responder says of itself to a GET_VALUES query: the variables it knows, among those
// asked for, with their values; the others are left out, as the protocol asks.
struct Capacity {
    unsigned maxConnections;
    unsigned maxRequests;
};
std::string GetValuesResult(const NameValuePairs& asked, Capacity capacity);

}  // namespace kavrel::fastcgi
