// The FastCGI reader on any bytes a connection may deliver, in any slicing. Oracle: whatever
// comes out as records reads back the same once written again, and so do the name-value pairs
// of any record's content that parses as pairs; the slicing never changes what is read.
//
// Then a Connection on the same bytes, in the same slices, with small limits, driven as a server
// would: read only while it wants input, take the request, write output, end it, let time pass,
// send what is queued. The bytes at each slice's ends steer it away from what a server does by
// default (hold the slot, end early or late, send part, let seconds pass), so that a plain record
// stream already runs its requests to their end. Oracle: what it holds stays within its limits
// plus one record, no request is handed out with more params than the limit, what it writes
// reads as records a responder may write, a connection that waits for its peer always has a
// deadline ahead, and, fed without a driver, the slicing never changes its outcome.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "protocol.h"

namespace {

using kavrel::fastcgi::Clock;
using kavrel::fastcgi::Connection;
using kavrel::fastcgi::ConnectionLimits;
using kavrel::fastcgi::Record;
using kavrel::fastcgi::RecordReader;
using kavrel::fastcgi::RecordType;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

std::vector<Record> ReadAll(std::string_view bytes, std::size_t slice, bool& broken) {
    RecordReader reader;
    std::vector<Record> records;
    for (std::size_t at = 0; at < bytes.size(); at += slice) {
        reader.Feed(bytes.substr(at, slice));
        while (auto record = reader.Next()) records.push_back(std::move(*record));
    }
    broken = reader.Broken();
    return records;
}

using Phase = Connection::Phase;

ConnectionLimits SmallLimits() {
    ConnectionLimits limits;
    limits.maxParamsBytes = 256;
    limits.inputHigh = 96;
    limits.outputHigh = 128;
    limits.readTimeout = std::chrono::seconds(5);
    limits.idleTimeout = std::chrono::seconds(7);
    return limits;
}

// Past its limits a connection may hold the body of the last record it read, at most the
// input's largest, and the short records that the rest of a slice holds.
std::size_t InputSlack(std::size_t largestContent) { return largestContent + 64; }

// Or the answer to the last record read (under twice its length, one record at most), the short
// answers to the rest of its slice, and what the driver wrote while under the limit: a stream
// record, a warning and the end of the request.
std::size_t OutputSlack(std::size_t largestContent) {
    constexpr std::size_t kRecord = kavrel::fastcgi::kHeaderSize + 7;
    return kRecord + std::min(2 * largestContent, kavrel::fastcgi::kMaxContent) + 2 * 16 + 512;
}

void CheckWritten(const Record& record) {
    switch (static_cast<RecordType>(record.type)) {
        case RecordType::kStdout:
        case RecordType::kStderr:
            Check(record.requestId != 0, "a stream record written for request 0");
            return;
        case RecordType::kEndRequest:
            Check(record.requestId != 0 && record.content.size() == 8, "a malformed END_REQUEST written");
            return;
        case RecordType::kGetValuesResult:
            Check(record.requestId == 0 && kavrel::fastcgi::ParseNameValuePairs(record.content).has_value(),
                  "a malformed GET_VALUES_RESULT written");
            return;
        case RecordType::kUnknownType:
            Check(record.requestId == 0 && record.content.size() == 8, "a malformed UNKNOWN_TYPE written");
            return;
        default:
            Check(false, "a record of a type a responder does not write");
    }
}

void CheckHanded(Connection& connection, const ConnectionLimits& limits) {
    const auto request = connection.TakeRequest();
    if (!request) return;
    // Each NAME=VALUE came from a pair at least a byte longer on the wire.
    std::size_t wire = 0;
    for (const std::string& variable : request->environment) wire += variable.size() + 1;
    Check(wire <= limits.maxParamsBytes, "a request handed out with params past the limit");
    Check(!connection.TakeRequest(), "a request handed out twice");
}

void DriveConnection(std::string_view bytes, std::size_t slice, std::size_t largestContent) {
    const ConnectionLimits limits = SmallLimits();
    Clock::time_point now{};
    Connection connection(limits, {3, 2}, now);
    RecordReader peer;  // what the web server receives
    const auto send = [&](std::size_t count) {
        count = std::min(count, connection.Output().size());
        peer.Feed(std::string_view(connection.Output()).substr(0, count));
        connection.Sent(count);
        while (auto record = peer.Next()) CheckWritten(*record);
        Check(!peer.Broken(), "the output is not a record stream");
    };
    const auto checkHeld = [&]() {
        Check(connection.Output().size() <= limits.outputHigh + OutputSlack(largestContent),
              "output held past its limit");
        Check(connection.PendingInput().size() <= limits.inputHigh + InputSlack(largestContent),
              "input held past its limit");
        if (connection.CurrentPhase() == Phase::kRefused) {
            Check(connection.Output().empty() && connection.PendingInput().empty(), "a refused connection holds data");
        }
    };

    for (std::size_t at = 0; at < bytes.size() && connection.CurrentPhase() != Phase::kRefused;) {
        const std::string_view chunk = bytes.substr(at, slice);
        const auto first = static_cast<std::uint8_t>(chunk.front());
        const auto last = static_cast<std::uint8_t>(chunk.back());
        if (connection.WantsInput()) {
            connection.Feed(chunk, now);
            at += chunk.size();
        } else {
            // The web server takes what is queued; if that is not enough, the script reads its input.
            send(connection.Output().size());
            if (connection.ClosesWhenSent()) break;
            if (!connection.WantsInput()) connection.PendingInput().clear();
            continue;  // the driver acts on what it read, once
        }
        checkHeld();

        if (first >= 0xf0) now += std::chrono::milliseconds(first == 0xff ? 8000 : 250 * (first & 0x0f));
        connection.CheckDeadline(now);
        if (first == 0xfe) connection.PeerGone();
        if (const auto deadline = connection.Deadline()) Check(*deadline > now, "a deadline passed and kept");

        const bool slotsBusy = (first & 0xc0) == 0xc0;
        if (!slotsBusy) CheckHanded(connection, limits);
        if (connection.CurrentPhase() == Phase::kRunning) {
            if ((last & 0x10) && connection.Output().size() < limits.outputHigh) {
                connection.SendStdout(std::string(1 + last % 200, 'o'));
            }
            if (last & 0x20) connection.SendStderr("warn\n");
            if (!(last & 0x40)) connection.PendingInput().clear();
            // A script ends once it has read its input or was asked to stop; some end before, some later.
            const bool done = connection.InputComplete() || connection.AbortRequested();
            if (done != ((last & 0x80) != 0)) {
                connection.EndRequest(last, (last & 2) ? "kavrelrun: ended\n" : "", now);
            }
        }
        checkHeld();
        send((last & 0x08) ? (last & 7) * 16 : connection.Output().size());
    }

    // The end of the input: the request, if any, runs and ends, the peer takes everything, and
    // then waits long enough that every deadline passes.
    CheckHanded(connection, limits);
    connection.EndRequest(0, {}, now);
    checkHeld();
    const bool refused = connection.CurrentPhase() == Phase::kRefused;
    send(connection.Output().size());
    if (!refused) Check(peer.Pending() == 0, "the output ends inside a record");
    now += std::chrono::hours(1);
    connection.CheckDeadline(now);
    Check(connection.CurrentPhase() == Phase::kRefused, "a connection waits for its peer with no deadline");
}

struct Outcome {
    Phase phase;
    std::string output;
    std::string refusal;
    std::string input;
    bool inputComplete;
    std::optional<kavrel::fastcgi::ReadyRequest> request;
};

Outcome FeedUndriven(std::string_view bytes, std::size_t slice) {
    Connection connection(SmallLimits(), {3, 2}, Clock::time_point{});
    for (std::size_t at = 0; at < bytes.size(); at += slice) {
        connection.Feed(bytes.substr(at, slice), Clock::time_point{});
    }
    Outcome outcome{connection.CurrentPhase(), connection.Output(), connection.Refusal(), {}, false, {}};
    outcome.request = connection.TakeRequest();
    outcome.input = connection.PendingInput();
    outcome.inputComplete = connection.InputComplete();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t slice = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    bool brokenWhole = false, brokenSliced = false;
    const std::vector<Record> whole = ReadAll(bytes, bytes.size() + 1, brokenWhole);
    const std::vector<Record> sliced = ReadAll(bytes, slice, brokenSliced);
    Check(whole.size() == sliced.size() && brokenWhole == brokenSliced, "slicing changed the records");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        Check(whole[i].type == sliced[i].type && whole[i].requestId == sliced[i].requestId &&
                  whole[i].content == sliced[i].content,
              "slicing changed a record");
        std::string again;
        kavrel::fastcgi::AppendRecord(again, static_cast<RecordType>(whole[i].type), whole[i].requestId,
                                      whole[i].content);
        bool broken = false;
        const std::vector<Record> reread = ReadAll(again, again.size(), broken);
        Check(reread.size() == 1 && !broken && reread[0].content == whole[i].content &&
                  reread[0].type == whole[i].type && reread[0].requestId == whole[i].requestId,
              "a written record did not read back");
        if (const auto pairs = kavrel::fastcgi::ParseNameValuePairs(whole[i].content)) {
            std::string encoded;
            for (const auto& [name, value] : *pairs) kavrel::fastcgi::AppendNameValuePair(encoded, name, value);
            Check(kavrel::fastcgi::ParseNameValuePairs(encoded) == pairs, "written pairs did not read back");
        }
        kavrel::fastcgi::ParseBeginRequest(whole[i].content);
    }

    std::size_t largestContent = 0;
    for (const Record& record : whole) largestContent = std::max(largestContent, record.content.size());
    DriveConnection(bytes, slice, largestContent);
    const Outcome connectionWhole = FeedUndriven(bytes, bytes.size() + 1);
    const Outcome connectionSliced = FeedUndriven(bytes, slice);
    const Outcome& a = connectionWhole;
    const Outcome& b = connectionSliced;
    Check(a.phase == b.phase && a.output == b.output && a.refusal == b.refusal && a.input == b.input &&
              a.inputComplete == b.inputComplete && a.request.has_value() == b.request.has_value() &&
              (!a.request || (a.request->id == b.request->id && a.request->environment == b.request->environment)),
          "slicing changed what a connection did");
    return 0;
}
