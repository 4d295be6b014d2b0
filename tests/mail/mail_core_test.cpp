#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"
#include "command_line.h"
#include "header_value.h"
#include "message.h"
#include "smtp_server.h"

namespace kavrel::mail {
namespace {

using Args = std::vector<std::string>;

TEST(ParseCommandLine, ReadsTheLibrarysMailCommandLine) {
    const auto parsed = ParseCommandLine(
        {"/tmp/summary.txt", "-s", "Setup done", "-t", "admin@example.com", "-f", "admin@example.com"});
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    EXPECT_EQ(parsed.commandLine->file, "/tmp/summary.txt");
    EXPECT_EQ(parsed.commandLine->subject, "Setup done");
    EXPECT_EQ(parsed.commandLine->to, "admin@example.com");
    EXPECT_EQ(parsed.commandLine->from, "admin@example.com");
    EXPECT_FALSE(parsed.commandLine->server);
}

TEST(ParseCommandLine, TakesTheServerAndValuesThatLookLikeOptions) {
    const auto parsed =
        ParseCommandLine({"-server", "mx:2525", "f.txt", "-s", "-t", "-t", "a@b.c", "-f", "", });
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    EXPECT_EQ(parsed.commandLine->file, "f.txt");
    EXPECT_EQ(parsed.commandLine->subject, "-t");
    EXPECT_EQ(parsed.commandLine->to, "a@b.c");
    EXPECT_EQ(parsed.commandLine->from, "");
    EXPECT_EQ(parsed.commandLine->server, "mx:2525");
}

TEST(ParseCommandLine, RefusesIncompleteOrUnknownLines) {
    struct Case {
        Args args;
        const char* errorMentions;
    };
    const Args whole = {"f.txt", "-s", "S", "-t", "a@b.c", "-f", "a@b.c"};
    const auto with = [&whole](Args extra) {
        Args args = whole;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    for (const Case& c : {
             Case{{}, "no file"},
             Case{{"-s", "S", "-t", "a@b.c", "-f", "a@b.c"}, "no file"},
             Case{{"f.txt", "-t", "a@b.c", "-f", "a@b.c"}, "-s"},
             Case{{"f.txt", "-s", "S", "-f", "a@b.c"}, "-t"},
             Case{{"f.txt", "-s", "S", "-t", "a@b.c"}, "-f"},
             Case{with({"-x"}), "unknown option '-x'"},
             Case{with({"-port", "25"}), "unknown option '-port'"},
             Case{with({"--server=mx"}), "unknown option"},
             Case{with({"-server"}), "needs a value"},
             Case{with({"-s", "again"}), "twice"},
             Case{with({"second.txt"}), "more than one file"},
             Case{{"", "-s", "S", "-t", "a@b.c", "-f", "a@b.c"}, "empty name"},
         }) {
        const auto parsed = ParseCommandLine(c.args);
        EXPECT_FALSE(parsed.commandLine) << testing::PrintToString(c.args);
        EXPECT_NE(parsed.error.find(c.errorMentions), std::string::npos) << parsed.error;
    }
}

TEST(IsSingleAddress, AcceptsOneBareAddressOnly) {
    for (const char* good : {"admin@example.com", "a.b+tag@mail.example.org", "x@localhost"}) {
        EXPECT_TRUE(IsSingleAddress(good)) << good;
    }
    for (const char* bad : {"", "admin", "@example.com", "admin@", "a@b@example.com",
                            "a@example.com,b@example.com", "<a@example.com>", "Ann <a@example.com>",
                            "a @example.com", "a@example.com ", "a@example.com\r\nRCPT TO:<b@example.com>",
                            "a@example.com\n", "a@example.com\r", "a\t@example.com", "\"a\"@example.com",
                            "a@example.com;b@example.com", "a(x)@example.com", "a@[127.0.0.1]"}) {
        EXPECT_FALSE(IsSingleAddress(bad)) << testing::PrintToString(bad);
    }
}

TEST(ValidateCommandLine, RefusesAddressListsAndLineBreaksInTheHeader) {
    const CommandLine good{"f.txt", "Setup done", "to@example.com", "from@example.com", {}};
    EXPECT_EQ(ValidateCommandLine(good), "");

    struct Case {
        std::string CommandLine::*field;
        const char* value;
        const char* errorMentions;
    };
    for (const Case& c : {Case{&CommandLine::to, "a@example.com,b@example.com", "-t"},
                          Case{&CommandLine::to, "a@example.com\nBcc: b@example.com", "-t"},
                          Case{&CommandLine::from, "Ann <a@example.com>", "-f"},
                          Case{&CommandLine::subject, "Setup\r\nBcc: b@example.com", "-s"},
                          Case{&CommandLine::subject, "Setup\n", "-s"},
                          Case{&CommandLine::subject, "Setup\r", "-s"}}) {
        CommandLine line = good;
        line.*c.field = c.value;
        const std::string error = ValidateCommandLine(line);
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << testing::PrintToString(c.value) << error;
    }
    EXPECT_TRUE(IsSafeHeaderValue("tabs\tand 8-bit \xE9 bytes stay"));
}

TEST(ParseSmtpServer, ReadsHostAndOptionalPort) {
    struct Case {
        const char* text;
        const char* host;
        unsigned port;
    };
    for (const Case& c : {Case{"localhost", "localhost", 25}, Case{"smtp.example.com:2525", "smtp.example.com", 2525},
                          Case{"127.0.0.1:25", "127.0.0.1", 25}, Case{"[::1]:587", "[::1]", 587},
                          Case{"[::1]", "[::1]", 25}, Case{"mail_relay:65535", "mail_relay", 65535}}) {
        const auto server = ParseSmtpServer(c.text);
        ASSERT_TRUE(server) << c.text;
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
    }
    for (const char* bad : {"", ":25", "host:", "host:0", "host:65536", "host:12a", "host:25:26", "::1",
                            "user@host", "host/path", "smtp://host", "host 2", "[::1", "[]:25", "[host]"}) {
        EXPECT_FALSE(ParseSmtpServer(bad)) << bad;
    }
}

TEST(ChooseSmtpServer, OptionThenEnvironmentThenLocalhost) {
    EXPECT_EQ(ChooseSmtpServer(std::string("opt:1"), "env:2"), "opt:1");
    EXPECT_EQ(ChooseSmtpServer(std::nullopt, "env:2"), "env:2");
    EXPECT_EQ(ChooseSmtpServer(std::nullopt, ""), "localhost:25");
    EXPECT_EQ(ChooseSmtpServer(std::nullopt, nullptr), "localhost:25");
}

TEST(SmtpUrl, GreetsWithTheClientNameWhenItIsAHostName) {
    EXPECT_EQ(SmtpUrl({"mx", 2525}, "build-host"), "smtp://mx:2525/build-host");
    EXPECT_EQ(SmtpUrl({"[::1]", 25}, "odd/name"), "smtp://[::1]:25/");
    EXPECT_EQ(SmtpUrl({"mx", 25}, ""), "smtp://mx:25/");
}

TEST(ToSmtpLines, EndsEveryLineWithCrLf) {
    using namespace std::string_literals;
    struct Case {
        std::string text, lines;
    };
    for (const Case& c : {Case{"", ""}, Case{"a\nb\n", "a\r\nb\r\n"}, Case{"a\r\nb", "a\r\nb"},
                          Case{"a\rb\r", "a\r\nb\r\n"}, Case{"a\r\r\nb", "a\r\n\r\nb"}, Case{"\n\n", "\r\n\r\n"},
                          Case{".\n.dot\n", ".\r\n.dot\r\n"}, Case{"8-bit \xE9\0nul"s, "8-bit \xE9\0nul"s}}) {
        EXPECT_EQ(ToSmtpLines(c.text), c.lines) << testing::PrintToString(c.text);
    }
}

TEST(BuildMessage, PutsTheHeaderBeforeTheBody) {
    const MessageHeader header{"from@example.com", "to@example.com", "Setup done",
                               "Tue, 05 Mar 1996 14:03:09 +0000", "<1.2@example.com>"};
    EXPECT_EQ(BuildMessage(header, "line one\n.line two\n"),
              "Date: Tue, 05 Mar 1996 14:03:09 +0000\r\n"
              "From: from@example.com\r\n"
              "To: to@example.com\r\n"
              "Subject: Setup done\r\n"
              "Message-ID: <1.2@example.com>\r\n"
              "\r\n"
              "line one\r\n"
              ".line two\r\n");
}

TEST(FormatDate, WritesTheUtcDateAsMailHeadersDo) {
    EXPECT_EQ(FormatDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(FormatDate(826034589), "Tue, 05 Mar 1996 14:03:09 +0000");
    EXPECT_EQ(FormatDate(4102444799), "Thu, 31 Dec 2099 23:59:59 +0000");
}

TEST(FormatMessageId, UsesTheSendersDomain) {
    EXPECT_EQ(FormatMessageId("826034589.42.beef", "admin@example.com"), "<826034589.42.beef@example.com>");
}

}  // namespace
}  // namespace kavrel::mail
