/*
 * Drives a FastCGI Connection with hand-built records and checks its phase, output bytes, held
 * body, refusal text and deadline. Small helpers turn ids and name-value pairs into record bytes;
 * a test feeds these in, takes the request once its params are complete, ends it with EndRequest
 * and reports output as taken through Sent. No socket, script or waiting is involved: time moves
 * only through the time points passed to the calls. The connections all come from Open, so the
 * limits set there explain the sizes and seconds used in the cases.
 */
#include "connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::fastcgi {
namespace {

using namespace std::chrono_literals;

// Well away from the clock's epoch, so a deadline counted from zero instead of from the given time
// could not pass by chance.
const Clock::time_point kStart = Clock::time_point{} + 1000h;
// Two different numbers, so an answer that mixes them up shows: the first comes back as
// FCGI_MAX_CONNS, the second as FCGI_MAX_REQS.
constexpr Capacity kCapacity{7, 3};

// Small enough that each limit is reached with a record or two.
ConnectionLimits SmallLimits() {
    ConnectionLimits limits;
    // Counts PARAMS content with its length bytes, added up over the records of one request: 30
    // and 34 bytes are accepted, 30 and 35 are refused.
    limits.maxParamsBytes = 64;
    limits.inputHigh = 32;
    limits.outputHigh = 64;
    // The two timeouts differ so that a deadline tells which one is in force: 30 s for params
    // still to come, 60 s for waiting between requests.
    limits.readTimeout = 30s;
    limits.idleTimeout = 60s;
    return limits;
}

Connection Open() { return Connection(SmallLimits(), kCapacity, kStart); }

// Appending one char at a time keeps zero bytes, which a C string literal would end at. Values
// above 127, such as 0xff, keep their bit pattern.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string RecordOf(RecordType type, std::uint16_t id, std::string_view content) {
    std::string out;
    AppendRecord(out, type, id, content);
    return out;
}

// Any type byte, known or not.
std::string RawRecord(int type, std::uint16_t id, std::string_view content) {
    return RecordOf(static_cast<RecordType>(type), id, content);
}

std::string Begin(std::uint16_t id, bool keep, int role = static_cast<int>(Role::kResponder)) {
    // The eight-byte body is the role with its high byte first, a flags byte whose lowest bit asks
    // to keep the connection, and five reserved zeros. Role 0x1234 gives 0x12, 0x34.
    return RecordOf(RecordType::kBeginRequest, id, Bytes({role >> 8, role & 0xff, keep ? 1 : 0, 0, 0, 0, 0, 0}));
}

std::string Pairs(const NameValuePairs& pairs) {
    std::string content;
    // Pairs are written in the order given, repeats included, and an empty value still gets its
    // length byte. The tests on order and on repeated names need both.
    for (const auto& [name, value] : pairs) AppendNameValuePair(content, name, value);
    return content;
}

std::string Params(std::uint16_t id, const NameValuePairs& pairs) {
    return RecordOf(RecordType::kParams, id, Pairs(pairs));
}

// In FastCGI an empty record ends a stream, so this is what completes the params, not another
// piece of them.
std::string EndOfParams(std::uint16_t id) { return RecordOf(RecordType::kParams, id, ""); }

std::string Stdin(std::uint16_t id, std::string_view data) { return RecordOf(RecordType::kStdin, id, data); }

std::string Abort(std::uint16_t id) { return RecordOf(RecordType::kAbortRequest, id, ""); }

// A whole responder request as a web server sends it.
std::string Request(std::uint16_t id, bool keep, const NameValuePairs& params, std::string_view body = "") {
    std::string out = Begin(id, keep) + Params(id, params) + EndOfParams(id);
    // An empty body is left out because its record would already end the stream, and the closing
    // record below would then be a second end.
    if (!body.empty()) out += Stdin(id, body);
    return out + Stdin(id, "");
}

std::string EndRequestRecord(std::uint16_t id, std::uint32_t appStatus, ProtocolStatus status) {
    std::string out;
    AppendEndRequest(out, id, appStatus, status);
    return out;
}

// PARAMS content of exactly `size` bytes (3 to 130): one pair, both lengths in one byte.
std::string ContentOfSize(std::size_t size) { return Pairs({{"N", std::string(size - 3, 'v')}}); }

// Parses output back into records. The checks are EXPECTs because an ASSERT cannot be used in a
// function that returns a value; a broken or half-written output still fails the calling test.
std::vector<Record> RecordsIn(std::string_view bytes) {
    RecordReader reader;
    reader.Feed(bytes);
    std::vector<Record> records;
    while (auto record = reader.Next()) records.push_back(std::move(*record));
    EXPECT_FALSE(reader.Broken());
    EXPECT_EQ(reader.Pending(), 0u) << "bytes past the last whole record";
    return records;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    // The size is compared first: for a tail longer than s the unsigned subtraction would wrap
    // round, and substr would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

TEST(FastcgiConnection, ARequestIsHandedOutOnlyOnceItsParamsHaveAllArrived) {
    Connection connection = Open();
    // Body bytes may come before the params are complete. They have to be held without making the
    // request ready, and show up later as the start of PendingInput.
    connection.Feed(Begin(1, false) + Params(1, {{"REQUEST_METHOD", "POST"}}) + Stdin(1, "early"), kStart);
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kReadingParams);
    EXPECT_FALSE(connection.TakeRequest());

    // A second PARAMS record adds to the first. The environment keeps the order of arrival, which
    // the exact comparison below relies on.
    connection.Feed(Params(1, {{"QUERY_STRING", "a=1"}}) + EndOfParams(1), kStart);
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kReady);
    const auto request = connection.TakeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 1);
    const std::vector<std::string> expected{"REQUEST_METHOD=POST", "QUERY_STRING=a=1"};
    EXPECT_EQ(request->environment, expected);
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRunning);
    EXPECT_FALSE(connection.TakeRequest()) << "a request is handed out once";

    EXPECT_EQ(connection.PendingInput(), "early");
    EXPECT_FALSE(connection.InputComplete());
    // The held "early" and the later piece join into one body; the empty STDIN record then sets
    // InputComplete without adding bytes.
    connection.Feed(Stdin(1, " and late") + Stdin(1, ""), kStart);
    EXPECT_EQ(connection.PendingInput(), "early and late");
    EXPECT_TRUE(connection.InputComplete());
    EXPECT_EQ(connection.Output(), "");
}

// Everything a caller can observe after a stream has been fed, so that two ways of cutting the
// same stream can be compared field by field.
struct Outcome {
    Connection::Phase phase;
    std::string output;
    std::string refusal;
    std::optional<ReadyRequest> request;
    std::string input;
    bool inputComplete;
};

Outcome FeedInSlices(std::string_view stream, std::size_t slice) {
    Connection connection = Open();
    // substr cuts the last slice to what is left, so the stream length need not be a multiple of
    // slice. A slice of 0 is fine only for an empty stream; otherwise the loop would not advance.
    for (std::size_t at = 0; at < stream.size(); at += slice) connection.Feed(stream.substr(at, slice), kStart);
    // Phase, output and refusal are read before TakeRequest, because taking a ready request moves
    // the phase on to kRunning.
    Outcome outcome{connection.CurrentPhase(), connection.Output(), connection.Refusal(), {}, {}, false};
    outcome.request = connection.TakeRequest();
    outcome.input = connection.PendingInput();
    outcome.inputComplete = connection.InputComplete();
    return outcome;
}

TEST(FastcgiConnection, SlicingTheStreamNeverChangesWhatComesOut) {
    const std::string getValues = RecordOf(RecordType::kGetValues, 0, Pairs({{"FCGI_MAX_CONNS", ""}}));
    const struct {
        const char* what;
        std::string stream;
        Connection::Phase phase;  // fed whole, before the request is taken
    } cases[] = {
        {"a kept request with a body, after a management query",
         getValues + Begin(1, true) + Params(1, {{"REQUEST_METHOD", "POST"}}) + Params(1, {{"CONTENT_LENGTH", "5"}}) +
             EndOfParams(1) + Stdin(1, "hel") + Stdin(1, "lo") + Stdin(1, ""),
         Connection::Phase::kReady},
        {"a second request while the first reads its params",
         Begin(1, false) + Params(1, {{"A", "1"}}) + Begin(2, false) + Params(1, {{"B", "2"}}),
         Connection::Phase::kReadingParams},
        {"an abort before the request runs, then the next request",
         Begin(1, true) + Abort(1) + Request(2, true, {{"C", "3"}}),
         Connection::Phase::kReady},
        {"a role it does not play", Begin(1, false, 2) + Request(2, false, {{"A", "1"}}), Connection::Phase::kClosing},
        {"params past the limit", Begin(1, false) + RecordOf(RecordType::kParams, 1, ContentOfSize(65)),
         Connection::Phase::kRefused},
        {"a request, then what is not a record", Request(1, false, {{"A", "1"}}) + "GET / HTTP/1.1\r\n\r\n",
         Connection::Phase::kRefused},
    };
    for (const auto& c : cases) {
        const Outcome whole = FeedInSlices(c.stream, c.stream.size());
        EXPECT_EQ(whole.phase, c.phase) << c.what;
        // A record header is 8 bytes long. Slices of 1, 2, 3 and 5 cut inside the first header, 8
        // ends exactly behind it, and 13 reaches into what follows.
        for (std::size_t slice : {1, 2, 3, 5, 8, 13}) {
            const Outcome sliced = FeedInSlices(c.stream, slice);
            EXPECT_EQ(sliced.phase, whole.phase) << c.what << ", slices of " << slice;
            EXPECT_EQ(sliced.output, whole.output) << c.what << ", slices of " << slice;
            EXPECT_EQ(sliced.refusal, whole.refusal) << c.what << ", slices of " << slice;
            // An ASSERT, since the lines below dereference both optionals and must not run when
            // only one holds a request.
            ASSERT_EQ(sliced.request.has_value(), whole.request.has_value()) << c.what << ", slices of " << slice;
            if (whole.request) {
                EXPECT_EQ(sliced.request->id, whole.request->id) << c.what << ", slices of " << slice;
                EXPECT_EQ(sliced.request->environment, whole.request->environment) << c.what << ", slices of " << slice;
            }
            EXPECT_EQ(sliced.input, whole.input) << c.what << ", slices of " << slice;
            EXPECT_EQ(sliced.inputComplete, whole.inputComplete) << c.what << ", slices of " << slice;
        }
    }
}

TEST(FastcgiConnectionParams, ParamsPastTheLimitEndTheConnectionAndNothingRuns) {
    const struct {
        const char* what;
        // Each size becomes one record of a single pair. For 64 that is two length bytes, the name
        // N and 61 bytes of value.
        std::vector<std::size_t> recordSizes;
        // The total decides, not the single record: four records of 20 bytes reach 60 with the
        // third and pass 64 with the fourth.
        bool refused;
    } cases[] = {
        {"one record at the limit", {64}, false},
        {"records that add up to the limit", {30, 34}, false},
        {"one record a byte past the limit", {65}, true},
        {"records that add up to a byte past it", {30, 35}, true},
        {"a record past it after many within it", {20, 20, 20, 20}, true},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        std::string stream = Begin(1, true);
        for (std::size_t size : c.recordSizes) stream += RecordOf(RecordType::kParams, 1, ContentOfSize(size));
        connection.Feed(stream, kStart);
        // Fed on its own, after a possible refusal, to show that the end of the params cannot turn
        // a refused connection into a ready one.
        connection.Feed(EndOfParams(1), kStart);
        if (!c.refused) {
            EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kReady) << c.what;
            EXPECT_TRUE(connection.TakeRequest()) << c.what;
            continue;
        }
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        EXPECT_FALSE(connection.TakeRequest()) << c.what;
        // The refusal names the option that sets the limit, so whoever reads the message knows
        // what to change.
        EXPECT_NE(connection.Refusal().find("--max-params"), std::string::npos)
            << c.what << ": " << connection.Refusal();
        EXPECT_EQ(connection.Output(), "") << c.what;
    }
}

TEST(FastcgiConnectionParams, ALengthThatRunsPastItsRecordEndsTheConnectionAndNothingRuns) {
    const struct {
        const char* what;
        // A pair must fit whole in its record. {5, 0, 'a', 'b'} announces a five-byte name with
        // two bytes left, and {4, 3, 'N', 'A'} fails although the next record holds the rest. A
        // set top bit marks a four-byte length: 0x81, 0, 0, 0 is 2^24.
        std::vector<std::string> records;  // PARAMS contents
    } cases[] = {
        {"name length past the record", {Bytes({5, 0, 'a', 'b'})}},
        {"value length past the record", {Bytes({1, 9, 'a', 'b'})}},
        {"four-byte name length 2^31 - 1", {Bytes({0xff, 0xff, 0xff, 0xff, 0, 'a'})}},
        {"four-byte value length 2^31 - 1", {Bytes({1, 0xff, 0xff, 0xff, 0xff, 'a'})}},
        {"four-byte name length 2^24 with a short record", {Bytes({0x81, 0, 0, 0, 0, 'a', 'b'})}},
        {"four-byte length cut short by the record's end", {Bytes({0x80, 0, 0})}},
        {"value length missing", {Bytes({1})}},
        {"a valid pair, then one past the record", {Pairs({{"A", "1"}}) + Bytes({3, 3, 'B'})}},
        {"a pair continued in the next record", {Bytes({4, 3, 'N', 'A'}), "MEval"}},
        {"a valid record, then a malformed one", {Pairs({{"A", "1"}}), Bytes({9, 0, 'x'})}},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        std::string stream = Begin(1, true);
        for (const std::string& content : c.records) stream += RecordOf(RecordType::kParams, 1, content);
        // The rest of the request follows in the same feed, so a malformed record has to stop what
        // comes after it as well.
        connection.Feed(stream + EndOfParams(1) + Stdin(1, ""), kStart);
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        EXPECT_FALSE(connection.TakeRequest()) << c.what;
        EXPECT_NE(connection.Refusal().find("runs past its record"), std::string::npos)
            << c.what << ": " << connection.Refusal();
    }
}

TEST(FastcgiConnectionTimeouts, ParamsNotCompleteWithinTheReadTimeoutCloseTheConnection) {
    const std::string begin = Begin(1, false);
    const struct {
        const char* what;
        std::vector<std::pair<std::chrono::seconds, std::string>> feeds;  // when, what
        // Counted from kStart; no value means that no deadline may be set. Bytes that trickle in
        // at 10 s and 20 s leave it at 30 s, while a request begun at 20 s gets a full read
        // timeout of its own: 20 + 30 = 50.
        std::optional<std::chrono::seconds> deadline;
    } cases[] = {
        {"a new connection that sends nothing", {}, 30s},
        {"a new connection that trickles half a record", {{10s, begin.substr(0, 5)}, {20s, begin.substr(5, 1)}}, 30s},
        {"a new connection that only asks management queries",
         {{10s, RecordOf(RecordType::kGetValues, 0, Pairs({{"FCGI_MAX_REQS", ""}}))}}, 30s},
        {"a request begun later, its params not complete", {{20s, Begin(1, false) + Params(1, {{"A", "1"}})}}, 50s},
        {"a request whose params are complete", {{20s, Begin(1, false) + Params(1, {{"A", "1"}}) + EndOfParams(1)}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        for (const auto& [when, bytes] : c.feeds) {
            // The deadline is checked before the bytes that arrive at the same moment are fed, so
            // a connection that was already overdue could not be saved by them.
            connection.CheckDeadline(kStart + when);
            connection.Feed(bytes, kStart + when);
        }
        if (!c.deadline) {
            EXPECT_FALSE(connection.Deadline()) << c.what;
            // Once the params are complete no timer runs, so even a day later the request is still
            // ready to be taken.
            connection.CheckDeadline(kStart + 24h);
            EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kReady) << c.what;
            continue;
        }
        ASSERT_TRUE(connection.Deadline()) << c.what;
        EXPECT_EQ(*connection.Deadline(), kStart + *c.deadline) << c.what;
        // The pair of checks pins the edge: one second before the deadline nothing happens, and at
        // the deadline itself the connection is refused.
        connection.CheckDeadline(kStart + *c.deadline - 1s);
        EXPECT_NE(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        connection.CheckDeadline(kStart + *c.deadline);
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        EXPECT_NE(connection.Refusal().find("--read-timeout"), std::string::npos)
            << c.what << ": " << connection.Refusal();
        EXPECT_FALSE(connection.TakeRequest()) << c.what;
    }
}

TEST(FastcgiConnectionTimeouts, AConnectionWaitingAfterItsRequestEndedClosesPastTheIdleTimeout) {
    const struct {
        const char* what;
        bool keep;
        std::string thenAt10s;  // what the peer sends 10 s after the end
        // A management query does not restart the idle time, so 60 s stands. A request begun 10 s
        // after the end switches to the read timeout: 10 + 30 = 40.
        std::chrono::seconds deadline;  // from the end
        // An idle close leaves the refusal text empty. Params left incomplete do give a message,
        // since there a peer stopped in the middle of a request.
        bool quiet;
    } cases[] = {
        {"kept, idle", true, "", 60s, true},
        {"kept, idle after a management query", true,
         RecordOf(RecordType::kGetValues, 0, Pairs({{"FCGI_MAX_CONNS", ""}})), 60s, true},
        {"kept, the next request's params not complete", true, Begin(1, true) + Params(1, {{"A", "1"}}), 40s, false},
        {"closing, its last records not taken", false, "", 60s, true},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        connection.Feed(Request(1, c.keep, {{"A", "1"}}), kStart);
        ASSERT_TRUE(connection.TakeRequest()) << c.what;
        EXPECT_FALSE(connection.Deadline()) << c.what << ": a running request waits for its script alone";
        const Clock::time_point end = kStart + 100s;
        connection.EndRequest(0, {}, end);
        // A kept connection has its output taken in full here. The closing one keeps its last
        // records, and the deadline must then end the wait for a peer that does not read them.
        if (c.keep) connection.Sent(connection.Output().size());
        // For the cases with nothing to send this feeds an empty string, which must not move the
        // deadline either.
        connection.Feed(c.thenAt10s, end + 10s);
        ASSERT_TRUE(connection.Deadline()) << c.what;
        EXPECT_EQ(*connection.Deadline(), end + c.deadline) << c.what;
        connection.CheckDeadline(end + c.deadline - 1s);
        EXPECT_NE(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        connection.CheckDeadline(end + c.deadline);
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        EXPECT_EQ(connection.Refusal().empty(), c.quiet) << c.what << ": " << connection.Refusal();
    }
}

TEST(FastcgiConnectionManagement, GetValuesIsAnsweredFromTheCapacity) {
    Connection connection = Open();
    connection.Feed(RecordOf(RecordType::kGetValues, 0,
                             Pairs({{"FCGI_MAX_CONNS", ""}, {"FCGI_MAX_REQS", ""}, {"FCGI_MPXS_CONNS", ""},
                                    {"FCGI_SOMETHING_ELSE", ""}})),
                    kStart);
    const auto records = RecordsIn(connection.Output());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, static_cast<int>(RecordType::kGetValuesResult));
    EXPECT_EQ(records[0].requestId, 0);
    // The unknown name is left out of the answer instead of being given an empty value.
    // FCGI_MPXS_CONNS is 0 because a connection carries one request at a time.
    const NameValuePairs expected{{"FCGI_MAX_CONNS", "7"}, {"FCGI_MAX_REQS", "3"}, {"FCGI_MPXS_CONNS", "0"}};
    EXPECT_EQ(ParseNameValuePairs(records[0].content), expected);
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kAwaitingRequest);
}

TEST(FastcgiConnectionManagement, AGetValuesQueryThatRepeatsANameIsAnsweredWithOneWellFormedRecord) {
    // A full record of one name asked again and again: answered pair by pair, each a byte
    // longer than the question, the answer would outgrow a record.
    const NameValuePairs asked(3855, {"FCGI_MPXS_CONNS", ""});
    const std::string content = Pairs(asked);
    // Makes sure the query really fills a record: each pair is 2 length bytes and a 15-byte name,
    // and 3855 * 17 = 65535. With a one-byte value per pair the answer would need 3855 * 18 =
    // 69390 bytes.
    ASSERT_EQ(content.size(), kMaxContent);
    Connection connection = Open();
    connection.Feed(RecordOf(RecordType::kGetValues, 0, content), kStart);
    const auto records = RecordsIn(connection.Output());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, static_cast<int>(RecordType::kGetValuesResult));
    EXPECT_TRUE(ParseNameValuePairs(records[0].content));
}

TEST(FastcgiConnectionManagement, UnknownManagementTypesAreAnsweredEvenWhileARequestRuns) {
    Connection connection = Open();
    connection.Feed(Request(1, false, {{"A", "1"}}), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    // Request types sent as management records (id 0) are unknown management types too.
    for (int type : {0, 42, 255, static_cast<int>(RecordType::kGetValuesResult),
                     static_cast<int>(RecordType::kBeginRequest), static_cast<int>(RecordType::kStdin)}) {
        // Marks the previous answer as taken, so that the comparison below sees only the answer to
        // this type. On the first round there is nothing to take, and the count is 0.
        connection.Sent(connection.Output().size());
        const bool begin = type == static_cast<int>(RecordType::kBeginRequest);
        // The begin record gets a valid body with role 1, so only its id of 0 makes it a
        // management record. It must not start a request or disturb the running one.
        connection.Feed(RawRecord(type, 0, begin ? Bytes({0, 1, 0, 0, 0, 0, 0, 0}) : ""), kStart);
        std::string expected;
        AppendUnknownType(expected, static_cast<std::uint8_t>(type));
        EXPECT_EQ(connection.Output(), expected) << "type " << type;
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRunning) << "type " << type;
    }
}

TEST(FastcgiConnection, ASecondRequestWhileOneIsInProgressIsRefusedAndTheFirstGoesOn) {
    const struct {
        const char* what;
        std::string first;
        // Whether the first request is handed out before the second one arrives, which brings it
        // from ready to running.
        bool take;
        Connection::Phase phase;
    } cases[] = {
        {"reading params", Begin(1, false) + Params(1, {{"A", "1"}}), false, Connection::Phase::kReadingParams},
        {"ready", Request(1, false, {{"A", "1"}}), false, Connection::Phase::kReady},
        {"running", Request(1, false, {{"A", "1"}}), true, Connection::Phase::kRunning},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        connection.Feed(c.first, kStart);
        if (c.take) {
            ASSERT_TRUE(connection.TakeRequest()) << c.what;
        }
        // The refused request sends its params all the same. They must be dropped: the answer
        // stays a single record, and B=2 must not get into the first request's environment, which
        // is checked below.
        connection.Feed(Begin(2, true) + Params(2, {{"B", "2"}}) + EndOfParams(2), kStart);
        EXPECT_EQ(connection.Output(), EndRequestRecord(2, 0, ProtocolStatus::kCantMultiplex)) << c.what;
        EXPECT_EQ(connection.CurrentPhase(), c.phase) << c.what;

        connection.Sent(connection.Output().size());
        // Completes the params in the first case. In the other two they are complete already, and
        // the extra end must change nothing.
        connection.Feed(EndOfParams(1), kStart);
        if (!c.take) {
            const auto request = connection.TakeRequest();
            ASSERT_TRUE(request) << c.what;
            EXPECT_EQ(request->id, 1) << c.what;
            EXPECT_EQ(request->environment, std::vector<std::string>{"A=1"}) << c.what;
        }
        connection.EndRequest(0, {}, kStart);
        // Only the tail is compared, because EndRequest writes the ends of the output streams
        // ahead of this record.
        EXPECT_TRUE(EndsWith(connection.Output(), EndRequestRecord(1, 0, ProtocolStatus::kRequestComplete))) << c.what;
    }
}

TEST(FastcgiConnection, ARoleOtherThanResponderIsRefusedAndTheConnectionKeptOnlyIfAsked) {
    const struct {
        // 1 is the responder role and is absent here. 0x1234 fills both bytes of the field, so a
        // reader that looks at one byte only would see a different role.
        int role;
        bool keep;
    } cases[] = {{2, false}, {3, false}, {0, false}, {2, true}, {3, true}, {0x1234, true}};
    for (const auto& c : cases) {
        Connection connection = Open();
        // The params of the refused request follow in the same feed and must not bring a second
        // answer or a request to take.
        connection.Feed(Begin(5, c.keep, c.role) + Params(5, {{"A", "1"}}) + EndOfParams(5), kStart);
        EXPECT_EQ(connection.Output(), EndRequestRecord(5, 0, ProtocolStatus::kUnknownRole)) << c.role;
        EXPECT_FALSE(connection.TakeRequest()) << c.role;
        // With the refusal taken, the output is empty, so the check on a closing connection
        // further down shows that request 6 gets no answer at all.
        connection.Sent(connection.Output().size());
        connection.Feed(Request(6, false, {{"B", "2"}}), kStart);
        if (c.keep) {
            const auto request = connection.TakeRequest();
            ASSERT_TRUE(request) << c.role;
            EXPECT_EQ(request->id, 6) << c.role;
        } else {
            EXPECT_TRUE(connection.ClosesWhenSent()) << c.role;
            EXPECT_FALSE(connection.TakeRequest()) << c.role;
            EXPECT_EQ(connection.Output(), "") << c.role;
        }
    }
}

TEST(FastcgiConnection, AnAbortBeforeTheRequestRunsEndsItAtOnce) {
    const struct {
        const char* what;
        std::string before;
        bool keep;
    } cases[] = {
        {"reading params, kept", Begin(1, true) + Params(1, {{"A", "1"}}), true},
        {"reading params, not kept", Begin(1, false) + Params(1, {{"A", "1"}}), false},
        {"ready, kept", Request(1, true, {{"A", "1"}}), true},
        {"ready, not kept", Request(1, false, {{"A", "1"}}, "body"), false},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        connection.Feed(c.before + Abort(1), kStart);
        EXPECT_FALSE(connection.TakeRequest()) << c.what;
        const auto records = RecordsIn(connection.Output());
        ASSERT_FALSE(records.empty()) << c.what;
        // Only the last record is pinned to a type. Others may come before it, as long as they
        // carry the same request id.
        EXPECT_EQ(records.back().type, static_cast<int>(RecordType::kEndRequest)) << c.what;
        EXPECT_EQ(records.back().requestId, 1) << c.what;
        ASSERT_EQ(records.back().content.size(), 8u) << c.what;
        // The first four bytes of the body are the application status, so the protocol status is
        // byte 4.
        EXPECT_EQ(records.back().content[4], static_cast<char>(ProtocolStatus::kRequestComplete)) << c.what;
        for (const Record& record : records) EXPECT_EQ(record.requestId, 1) << c.what;
        EXPECT_EQ(connection.CurrentPhase(),
                  c.keep ? Connection::Phase::kAwaitingRequest : Connection::Phase::kClosing)
            << c.what;
        // Matters in the last case, where a body had already arrived: it is dropped together with
        // its request.
        EXPECT_EQ(connection.PendingInput(), "") << c.what;
    }
}

TEST(FastcgiConnection, AnAbortWhileTheRequestRunsIsLeftToItsScript) {
    Connection connection = Open();
    connection.Feed(Request(1, true, {{"A", "1"}}), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    // An abort is matched by request id. One for a request that is not in progress gets no answer
    // and leaves the running request alone.
    connection.Feed(Abort(2), kStart);
    EXPECT_FALSE(connection.AbortRequested()) << "another request's abort";
    connection.Feed(Abort(1), kStart);
    EXPECT_TRUE(connection.AbortRequested());
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRunning);
    EXPECT_EQ(connection.Output(), "");

    // The abort only sets a flag that the caller can read. The request goes on until EndRequest is
    // called, whose status is then reported as usual.
    connection.EndRequest(255, {}, kStart);
    EXPECT_TRUE(EndsWith(connection.Output(), EndRequestRecord(1, 255, ProtocolStatus::kRequestComplete)));
    connection.Feed(Request(1, true, {{"A", "1"}}), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    EXPECT_FALSE(connection.AbortRequested()) << "the next request starts unaborted";
}

TEST(FastcgiConnection, EndingARequestWritesItsStreamsEndsAndClosesUnlessKept) {
    Connection connection = Open();
    connection.Feed(Request(1, false, {{"A", "1"}}), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    connection.SendStdout("Status: 200 OK\r\n\r\nhi");
    connection.SendStderr("warn\n");
    // The message goes out as one more STDERR record, behind the script's own output and ahead of
    // the two empty records that end the streams.
    connection.EndRequest(3, "kavrelrun: KavrelB.pl exited with status 3\n", kStart);
    const auto records = RecordsIn(connection.Output());
    ASSERT_EQ(records.size(), 6u);
    // The end record carries the status in four bytes with the highest first, so 3 is written as
    // 0, 0, 0, 3, followed by the protocol status 0 and three reserved bytes.
    const struct {
        RecordType type;
        std::string content;
    } expected[] = {
        {RecordType::kStdout, "Status: 200 OK\r\n\r\nhi"},
        {RecordType::kStderr, "warn\n"},
        {RecordType::kStderr, "kavrelrun: KavrelB.pl exited with status 3\n"},
        {RecordType::kStdout, ""},
        {RecordType::kStderr, ""},
        {RecordType::kEndRequest, Bytes({0, 0, 0, 3, 0, 0, 0, 0})},
    };
    // Bounded by the records received; the ASSERT above has made sure there are six of them, as
    // many as expected has entries.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, static_cast<int>(expected[i].type)) << i;
        EXPECT_EQ(records[i].requestId, 1) << i;
        EXPECT_EQ(records[i].content, expected[i].content) << i;
    }
    EXPECT_TRUE(connection.ClosesWhenSent());
    const std::string before = connection.Output();
    // A closing connection ignores a complete new request: it is not handed out, and no answer is
    // added behind the end record.
    connection.Feed(Request(2, false, {{"B", "2"}}), kStart);
    EXPECT_FALSE(connection.TakeRequest()) << "nothing more is read on a closing connection";
    EXPECT_EQ(connection.Output(), before);
}

TEST(FastcgiConnection, AKeptConnectionAwaitsTheNextRequestWithNothingLeftOfTheLast) {
    Connection connection = Open();
    // The script ends before reading the body; the web server still sends the rest of it.
    connection.Feed(Begin(1, true) + Params(1, {{"A", "1"}}) + EndOfParams(1) + Stdin(1, "first"), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    connection.EndRequest(0, {}, kStart);
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kAwaitingRequest);
    EXPECT_FALSE(connection.ClosesWhenSent());
    connection.Sent(connection.Output().size());
    // The rest of the old body has the id of a request that is over. It must vanish, or it would
    // turn up in front of the next request's body.
    connection.Feed(Stdin(1, "rest of first") + Stdin(1, ""), kStart);
    EXPECT_EQ(connection.PendingInput(), "");

    // Web servers number every request 1.
    connection.Feed(Request(1, false, {{"B", "2"}}, "second"), kStart);
    const auto request = connection.TakeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->environment, std::vector<std::string>{"B=2"});
    EXPECT_EQ(connection.PendingInput(), "second");
    EXPECT_TRUE(connection.InputComplete());
    EXPECT_EQ(connection.Output(), "");
}

TEST(FastcgiConnection, ReadingStopsWhileTooMuchIsHeldAndResumesOnceItIsTaken) {
    // inputHigh 32, outputHigh 64
    Connection running = Open();
    running.Feed(Begin(1, false) + Params(1, {{"A", "1"}}) + EndOfParams(1), kStart);
    ASSERT_TRUE(running.TakeRequest());
    running.Feed(Stdin(1, std::string(10, 'b')), kStart);
    EXPECT_TRUE(running.WantsInput()) << "a little body";
    // 10 and 30 bytes make 40, past the mark of 32, though neither piece passes it alone.
    running.Feed(Stdin(1, std::string(30, 'b')), kStart);
    EXPECT_FALSE(running.WantsInput()) << "unread body past the mark";
    // PendingInput gives access to the held bytes themselves; clearing them is how the test plays
    // a script that has read its body.
    running.PendingInput().clear();
    EXPECT_TRUE(running.WantsInput()) << "the script read it";
    // 100 bytes of output pass the other mark, 64. Reading stops although no body is held, so
    // either mark is enough by itself.
    running.SendStdout(std::string(100, 'o'));
    EXPECT_FALSE(running.WantsInput()) << "unsent output past the mark";
    running.Sent(running.Output().size());
    EXPECT_TRUE(running.WantsInput()) << "the peer took it";

    Connection early = Open();
    early.Feed(Begin(1, false) + Stdin(1, std::string(40, 'b')), kStart);
    EXPECT_FALSE(early.WantsInput()) << "body sent ahead of the params counts too";

    Connection asking = Open();
    const std::string query = RecordOf(RecordType::kGetValues, 0, Pairs({{"FCGI_MAX_CONNS", ""}}));
    while (asking.Output().size() <= 64) asking.Feed(query, kStart);
    // The peer keeps asking without reading. Its own queries are answered into the output, which
    // grows past 64 and stops further reading, so it cannot make the output grow without end.
    EXPECT_FALSE(asking.WantsInput()) << "answers the peer does not take";
}

TEST(FastcgiConnection, ARefusedConnectionSendsNothingAndReadsNothingMore) {
    const struct {
        const char* what;
        // The first byte of a record is the protocol version, 1. "GET" starts with 'G', and the
        // two hand-written headers start with 2 and 0, so each is rejected there.
        std::string stream;
        std::string refusal;  // a word of its log line; empty for a quiet close
    } cases[] = {
        {"an HTTP request", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "not a FastCGI record"},
        {"another version after answered records",
         RecordOf(RecordType::kGetValues, 0, Pairs({{"FCGI_MAX_CONNS", ""}})) + Bytes({2, 1, 0, 1, 0, 0, 0, 0}),
         "not a FastCGI record"},
        {"a record of version 0 in mid-request",
         Begin(1, true) + Params(1, {{"A", "1"}}) + Bytes({0, 4, 0, 1, 0, 0, 0, 0}),
         "not a FastCGI record"},
        {"params past the limit", Begin(1, true) + RecordOf(RecordType::kParams, 1, ContentOfSize(100)),
         "--max-params"},
    };
    for (const auto& c : cases) {
        Connection connection = Open();
        connection.Feed(c.stream, kStart);
        EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused) << c.what;
        EXPECT_NE(connection.Refusal().find(c.refusal), std::string::npos) << c.what << ": " << connection.Refusal();
        // In the second case an answer to the management query had been due before the bad record.
        // It is dropped too, so nothing goes out.
        EXPECT_EQ(connection.Output(), "") << c.what;
        EXPECT_FALSE(connection.WantsInput()) << c.what;
        // With no deadline and no wish for input left, nothing more is waited for; the caller only
        // has to close.
        EXPECT_FALSE(connection.Deadline()) << c.what;
        connection.Feed(Request(2, true, {{"B", "2"}}), kStart);
        EXPECT_FALSE(connection.TakeRequest()) << c.what;
        EXPECT_EQ(connection.Output(), "") << c.what;
    }
}

TEST(FastcgiConnection, APeerThatGoesAwayClosesItQuietly) {
    Connection connection = Open();
    connection.Feed(Request(1, true, {{"A", "1"}}, "body"), kStart);
    ASSERT_TRUE(connection.TakeRequest());
    connection.SendStdout("unsent");
    // Ends the connection from any point, here in the middle of a running request. Unsent output
    // and unread body are both dropped, and the empty refusal text means there is nothing to
    // report.
    connection.PeerGone();
    EXPECT_EQ(connection.CurrentPhase(), Connection::Phase::kRefused);
    EXPECT_EQ(connection.Refusal(), "");
    EXPECT_EQ(connection.Output(), "");
    EXPECT_EQ(connection.PendingInput(), "");
}

}  // namespace
}  // namespace kavrel::fastcgi
