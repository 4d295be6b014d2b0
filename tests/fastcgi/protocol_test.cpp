#include "protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "request_end.h"
#include "request_environment.h"

namespace kavrel::fastcgi {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(FastcgiRecords, AWrittenRecordIsPaddedAndReadBackInAnySlicing) {
    std::string wire;
    AppendRecord(wire, RecordType::kStdout, 0x1234, "hello");
    EXPECT_EQ(wire.substr(0, 8), Bytes({1, 6, 0x12, 0x34, 0, 5, 3, 0}));
    EXPECT_EQ(wire.size(), 16u);
    AppendRecord(wire, RecordType::kStdin, 7, "");
    for (std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{8}, wire.size()}) {
        RecordReader reader;
        std::vector<Record> got;
        for (std::size_t at = 0; at < wire.size(); at += slice) {
            reader.Feed(std::string_view(wire).substr(at, slice));
            while (auto record = reader.Next()) got.push_back(*record);
        }
        ASSERT_EQ(got.size(), 2u) << slice;
        EXPECT_EQ(got[0].type, 6);
        EXPECT_EQ(got[0].requestId, 0x1234);
        EXPECT_EQ(got[0].content, "hello");
        EXPECT_EQ(got[1].requestId, 7);
        EXPECT_EQ(got[1].content, "");
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(FastcgiRecords, AnotherVersionBreaksTheStream) {
    RecordReader reader;
    reader.Feed(Bytes({2, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Broken());
}

TEST(FastcgiRecords, LongStreamDataIsCutIntoRecordsThatFit) {
    const std::string data(200000, 'x');
    std::string wire;
    AppendStream(wire, RecordType::kStdout, 1, data);
    RecordReader reader;
    reader.Feed(wire);
    std::string joined;
    int records = 0;
    while (auto record = reader.Next()) {
        EXPECT_LE(record->content.size(), kMaxContent);
        joined += record->content;
        ++records;
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(records, 4);
    std::string none;
    AppendStream(none, RecordType::kStdout, 1, "");
    EXPECT_EQ(none, "");  // an empty record would end the stream
}

TEST(FastcgiRecords, BeginRequestAndEndRequestBodies) {
    const auto begin = ParseBeginRequest(Bytes({0, 1, 1, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->role, 1);
    EXPECT_TRUE(begin->keepConnection);
    EXPECT_FALSE(ParseBeginRequest(Bytes({0, 1, 1})));

    std::string wire;
    AppendEndRequest(wire, 9, 0x01020304, ProtocolStatus::kUnknownRole);
    EXPECT_EQ(wire, Bytes({1, 3, 0, 9, 0, 8, 0, 0, 1, 2, 3, 4, 3, 0, 0, 0}));
}

TEST(FastcgiNameValuePairs, ShortAndLongLengthsRoundTrip) {
    const std::string longValue(300, 'v');
    std::string content;
    AppendNameValuePair(content, "QUERY_STRING", "a=1");
    AppendNameValuePair(content, "HTTP_COOKIE", longValue);
    AppendNameValuePair(content, "EMPTY", "");
    EXPECT_EQ(content.substr(0, 2), Bytes({12, 3}));
    const auto pairs = ParseNameValuePairs(content);
    ASSERT_TRUE(pairs);
    const NameValuePairs expected{{"QUERY_STRING", "a=1"}, {"HTTP_COOKIE", longValue}, {"EMPTY", ""}};
    EXPECT_EQ(*pairs, expected);
}

TEST(FastcgiNameValuePairs, LengthsPastTheEndAreRefused) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"name longer than the content", Bytes({5, 0, 'a', 'b'})},
        {"value longer than the content", Bytes({1, 9, 'a', 'b'})},
        {"four-byte length cut short", Bytes({0x80, 0, 0})},
        {"value length missing", Bytes({1})},
        {"huge four-byte length", Bytes({0xff, 0xff, 0xff, 0xff, 0, 'a'})},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseNameValuePairs(c.content)) << c.what;
    EXPECT_EQ(ParseNameValuePairs("")->size(), 0u);
}

TEST(FastcgiManagement, GetValuesAnswersOnlyWhatItKnows) {
    const NameValuePairs asked{{"FCGI_MAX_CONNS", ""}, {"FCGI_MPXS_CONNS", ""}, {"SOMETHING_ELSE", ""},
                               {"FCGI_MAX_REQS", ""}};
    RecordReader reader;
    reader.Feed(GetValuesResult(asked, {4, 4}));
    const auto record = reader.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, static_cast<int>(RecordType::kGetValuesResult));
    EXPECT_EQ(record->requestId, 0);
    const NameValuePairs expected{{"FCGI_MAX_CONNS", "4"}, {"FCGI_MPXS_CONNS", "0"}, {"FCGI_MAX_REQS", "4"}};
    EXPECT_EQ(*ParseNameValuePairs(record->content), expected);

    std::string unknown;
    AppendUnknownType(unknown, 42);
    EXPECT_EQ(unknown, Bytes({1, 11, 0, 0, 0, 8, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FastcgiRequestEnvironment, HoldsTheParamsAloneAndLeavesOutWhatAnEnvironmentCannotHold) {
    const NameValuePairs params{{"REQUEST_METHOD", "GET"}, {"", "x"},           {"A=B", "1"},
                                {"QUERY_STRING", "q=1"},   {"NUL", std::string("a\0b", 3)},
                                {"REQUEST_METHOD", "POST"}, {"EMPTY", ""}};
    const std::vector<std::string> expected{"REQUEST_METHOD=POST", "QUERY_STRING=q=1", "EMPTY="};
    EXPECT_EQ(RequestEnvironment(params), expected);
}

TEST(FastcgiRequestEnd, StatusAndLogLineForEachWayAChildEnds) {
    const struct {
        const char* what;
        std::optional<int> waitStatus;
        bool timedOut;
        std::uint32_t appStatus;
        std::string logLine;
    } cases[] = {
        {"clean exit", 0, false, 0, ""},
        {"exit 3", 3 << 8, false, 3, "kavrelrun: KavrelB.pl exited with status 3\n"},
        {"die", 255 << 8, false, 255, "kavrelrun: KavrelB.pl exited with status 255\n"},
        {"killed", 9, false, 137, "kavrelrun: KavrelB.pl was ended by signal 9\n"},
        {"segfault with core", 11 | 0x80, false, 139, "kavrelrun: KavrelB.pl was ended by signal 11\n"},
        {"time limit", 9, true, 255, "kavrelrun: KavrelB.pl ran past the time limit of 30 s and was ended\n"},
        {"interpreter gone", std::nullopt, false, 255, "kavrelrun: the interpreter ended before KavrelB.pl did\n"},
    };
    for (const auto& c : cases) {
        const RequestEnd end = DescribeEnd(c.waitStatus, c.timedOut, 30);
        EXPECT_EQ(end.appStatus, c.appStatus) << c.what;
        EXPECT_EQ(end.logLine, c.logLine) << c.what;
    }
}

}  // namespace
}  // namespace kavrel::fastcgi
