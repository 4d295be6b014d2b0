#include "options.h"

#include <gtest/gtest.h>

#include "entry.h"

namespace kavrel::fastcgi {
namespace {

TEST(FastcgiOptions, DefaultsListenOnDescriptorZero) {
    const ParsedOptions parsed = ParseOptions({}, 6);
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(std::holds_alternative<ListenOnStandardInput>(parsed.options->listen));
    EXPECT_EQ(parsed.options->poolSize, 6u);
    EXPECT_EQ(parsed.options->timeLimitSeconds, kDefaultTimeLimitSeconds);
    EXPECT_FALSE(parsed.options->directory);
}

TEST(FastcgiOptions, EachOptionIsRead) {
    const ParsedOptions parsed = ParseOptions(
        {"--listen", "unix:/run/kavrel.sock", "--pool", "12", "--time-limit", "5", "--directory", "/srv/cgi"}, 6);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(std::get<ListenUnix>(parsed.options->listen).path, "/run/kavrel.sock");
    EXPECT_EQ(parsed.options->poolSize, 12u);
    EXPECT_EQ(parsed.options->timeLimitSeconds, 5u);
    EXPECT_EQ(parsed.options->directory, "/srv/cgi");
    EXPECT_EQ(parsed.options->readTimeoutSeconds, 30u);
    EXPECT_EQ(parsed.options->idleTimeoutSeconds, 60u);
    EXPECT_EQ(parsed.options->maxParamsBytes, 1024u * 1024u);
    EXPECT_FALSE(parsed.options->socketGroup);
    EXPECT_FALSE(parsed.options->user);
    EXPECT_FALSE(parsed.options->compileAhead);
    // --compile-ahead takes no value: the option after it is read as an option.
    const ParsedOptions limits = ParseOptions({"--read-timeout", "5", "--compile-ahead", "--idle-timeout", "7",
                                               "--max-params", "4096", "--socket-group", "www-data", "--user",
                                               "www-data"},
                                              1);
    ASSERT_TRUE(limits.options) << limits.error;
    EXPECT_EQ(limits.options->readTimeoutSeconds, 5u);
    EXPECT_EQ(limits.options->idleTimeoutSeconds, 7u);
    EXPECT_EQ(limits.options->maxParamsBytes, 4096u);
    EXPECT_EQ(limits.options->socketGroup, "www-data");
    EXPECT_EQ(limits.options->user, "www-data");
    EXPECT_TRUE(limits.options->compileAhead);
    const ParsedOptions tcp = ParseOptions({"--listen", "127.0.0.1:9000"}, 1);
    ASSERT_TRUE(tcp.options);
    EXPECT_EQ(std::get<ListenLoopback>(tcp.options->listen).port, 9000u);
}

TEST(FastcgiOptions, WrongArgumentsAreRefusedWithTheReason) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--pool"}, "--pool needs a value"},
        {{"--pool", "0"}, "--pool takes a number from 1 to 1024, not 0"},
        {{"--pool", "1025"}, "--pool takes a number from 1 to 1024, not 1025"},
        {{"--pool", "4x"}, "--pool takes a number from 1 to 1024, not 4x"},
        {{"--time-limit", "-1"}, "--time-limit takes seconds from 1 to 86400, not -1"},
        {{"--listen", "0.0.0.0:9000"}, "--listen takes unix:PATH or 127.0.0.1:PORT, not 0.0.0.0:9000"},
        {{"--listen", "127.0.0.1:70000"}, "--listen takes unix:PATH or 127.0.0.1:PORT, not 127.0.0.1:70000"},
        {{"--listen", "unix:"}, "--listen takes unix:PATH or 127.0.0.1:PORT, not unix:"},
        {{"--directory", ""}, "--directory needs a name"},
        {{"--read-timeout", "0"}, "--read-timeout takes seconds from 1 to 3600, not 0"},
        {{"--idle-timeout", "3601"}, "--idle-timeout takes seconds from 1 to 3600, not 3601"},
        {{"--max-params", "1023"}, "--max-params takes bytes from 1024 to 67108864, not 1023"},
        {{"--max-params", "1M"}, "--max-params takes bytes from 1024 to 67108864, not 1M"},
        {{"--user", ""}, "--user needs a name"},
        {{"--socket-group"}, "--socket-group needs a value"},
        {{"--verbose"}, "unknown argument: --verbose"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = ParseOptions(c.arguments, 4);
        EXPECT_FALSE(parsed.options) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(FastcgiMode, TakenOnlyWhenAskedForOutsideACgiRequest) {
    EXPECT_TRUE(WantsFastcgi({"--fastcgi"}, false));
    EXPECT_TRUE(WantsFastcgi({"--fastcgi", "--pool", "2"}, false));
    // A CGI request whose query string is "--fastcgi" hands that word over as an argument.
    EXPECT_FALSE(WantsFastcgi({"--fastcgi"}, true));
    EXPECT_FALSE(WantsFastcgi({}, false));
    EXPECT_FALSE(WantsFastcgi({"--pool", "--fastcgi"}, false));
}

}  // namespace
}  // namespace kavrel::fastcgi
