#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "address.h"
#include "command_line.h"
#include "header_value.h"
#include "message.h"
#include "smtp_server.h"
#include "tls_mode.h"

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

// Each long spelling reads as the library's short line does.
TEST(ParseCommandLine, LongOptionsReadAsTheShortOnes) {
    for (const Args& args : {
             Args{"f.txt", "--subject", "A b", "--to", "a@b.c", "--from", "d@e.f", "--server", "mx:2525"},
             Args{"--subject=A b", "--to=a@b.c", "f.txt", "--from=d@e.f", "--server=mx:2525"},
             Args{"f.txt", "-s", "A b", "--to=a@b.c", "-f", "d@e.f", "-server", "mx:2525"},
         }) {
        const auto parsed = ParseCommandLine(args);
        ASSERT_TRUE(parsed.commandLine) << testing::PrintToString(args) << ": " << parsed.error;
        EXPECT_EQ(parsed.commandLine->file, "f.txt");
        EXPECT_EQ(parsed.commandLine->subject, "A b");
        EXPECT_EQ(parsed.commandLine->to, "a@b.c");
        EXPECT_EQ(parsed.commandLine->from, "d@e.f");
        EXPECT_EQ(parsed.commandLine->server, "mx:2525");
    }
    // Only the first '=' ends the name; a value after it may be empty or hold more.
    const auto parsed = ParseCommandLine({"f.txt", "--subject=a=b", "--to=a@b.c", "--from="});
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    EXPECT_EQ(parsed.commandLine->subject, "a=b");
    EXPECT_EQ(parsed.commandLine->from, "");
}

TEST(ParseCommandLine, HelpAndVersionAnswerUnlessTheyAreAValue) {
    struct Case {
        Args args;
        Request expected;
    };
    for (const Case& c : {
             Case{{"--help"}, Request::kHelp},
             Case{{"--version"}, Request::kVersion},
             Case{{"f.txt", "-x", "--help"}, Request::kSend},  // the unknown option comes first
             Case{{"f.txt", "--version", "-x"}, Request::kVersion},
             Case{{"f.txt", "-s", "--help", "-t", "a@b.c", "-f", "a@b.c"}, Request::kSend},
         }) {
        const auto parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.request, c.expected) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(ParseCommandLine({"f.txt", "-s", "--help", "-t", "a@b.c", "-f", "a@b.c"}).commandLine->subject, "--help");
    EXPECT_EQ(std::string(kVersion).rfind("kavrel-mail (Kavrel) ", 0), 0u);
    EXPECT_EQ(std::string(kHelp).rfind("Usage: kavrel-mail ", 0), 0u);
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
             Case{with({"--smtp-server=mx"}), "unknown option '--smtp-server=mx'"},
             Case{with({"--subj", "S"}), "unknown option '--subj'"},
             Case{with({"-server=mx"}), "unknown option '-server=mx'"},
             Case{with({"--subject=again"}), "option --subject given twice"},
             Case{with({"--server"}), "option --server needs a value"},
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
    const Message message = BuildMessage(header, "line one\n.line two\n", "ANSI_X3.4-1968");
    EXPECT_EQ(message.header, (std::vector<std::string>{"Date: Tue, 05 Mar 1996 14:03:09 +0000",
                                                        "From: from@example.com", "To: to@example.com",
                                                        "Subject: Setup done", "Message-ID: <1.2@example.com>"}));
    EXPECT_EQ(message.text, "line one\r\n.line two\r\n");
    EXPECT_EQ(message.contentType, "text/plain; charset=US-ASCII");
    EXPECT_STREQ(message.transferEncoding, "quoted-printable");
}

TEST(BuildMessage, DeclaresOneCharsetForTheSubjectAndTheText) {
    const MessageHeader header{"f@example.com", "t@example.com", "Soci\xE9t\xE9", "date", "<id@example.com>"};
    const Message message = BuildMessage(header, "Company: Soci\xE9t\xE9\r\n", "ISO-8859-15");
    EXPECT_EQ(message.contentType, "text/plain; charset=ISO-8859-15");
    EXPECT_EQ(message.header[3], "Subject: =?ISO-8859-15?Q?Soci=E9t=E9?=");
}

TEST(ChooseCharset, TheSystemsCodePageElseUtf8WhenItIsThatElseLatin1) {
    struct Case {
        const char* codeset;
        const char* subject;
        const char* text;
        const char* charset;
    };
    for (const Case& c : {
             Case{"UTF-8", "Setup done", "all ASCII\r\n", "US-ASCII"},
             Case{"ISO-8859-1", "", "", "US-ASCII"},
             Case{"ISO-8859-15", "Setup", "Soci\xE9t\xE9", "ISO-8859-15"},
             Case{"iso-8859-2", "\xB1", "", "ISO-8859-2"},
             Case{"KOI8-R", "S", "\xF0\xD2\xC9", "KOI8-R"},
             Case{"CP1252", "S", "\x80 euro", "windows-1252"},
             Case{"windows-1251", "S", "\xC0", "windows-1251"},
             // A single-byte code page is the system's word even for bytes that read as UTF-8.
             Case{"ISO-8859-1", "S", "Soci\xC3\xA9t\xC3\xA9", "ISO-8859-1"},
             Case{"UTF-8", "Soci\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "UTF-8"},
             // The C locale knows only ASCII: UTF-8 when the bytes are that, else Latin-1.
             Case{"ANSI_X3.4-1968", "S", "Soci\xC3\xA9t\xC3\xA9", "UTF-8"},
             Case{"ANSI_X3.4-1968", "S", "Soci\xE9t\xE9", "ISO-8859-1"},
             Case{"", "Soci\xE9t\xE9", "ASCII", "ISO-8859-1"},
             Case{"UTF-8", "S", "Soci\xE9t\xE9", "ISO-8859-1"},
             Case{"UTF-8", "Soci\xE9t\xE9", "Soci\xC3\xA9t\xC3\xA9", "ISO-8859-1"},
             // A multibyte code page other than UTF-8 cannot be split safely into encoded words.
             Case{"EUC-JP", "S", "\xC6\xFC\xCB\xDC", "ISO-8859-1"},
             Case{"CP12520", "S", "\xE9", "ISO-8859-1"},
             Case{"ISO-8859-", "S", "\xE9", "ISO-8859-1"},
         }) {
        EXPECT_EQ(ChooseCharset(c.codeset, c.subject, c.text), c.charset)
            << c.codeset << " " << testing::PrintToString(c.subject) << " " << testing::PrintToString(c.text);
    }
}

TEST(IsValidUtf8, TakesWellFormedSequencesOnly) {
    using namespace std::string_literals;
    for (const std::string& good : {""s, "ASCII and NUL \0"s, "\xC3\xA9"s, "\xE6\x97\xA5"s, "\xF0\x9F\x99\x82"s,
                                    "\xF4\x8F\xBF\xBF"s, "\xED\x9F\xBF"s}) {
        EXPECT_TRUE(IsValidUtf8(good)) << testing::PrintToString(good);
    }
    for (const std::string& bad : {"\xE9"s, "\xC3"s, "\xC3\x28"s, "\x80"s, "\xC0\xAF"s, "\xE0\x80\xAF"s,
                                   "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "\xF8\x88\x80\x80\x80"s, "\xE6\x97"s}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << testing::PrintToString(bad);
    }
}

TEST(ChooseTransferEncoding, QuotedPrintableUnlessBase64IsShorter) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* encoding;
    };
    for (const Case& c : {Case{"", "quoted-printable"}, Case{"plain text\r\n", "quoted-printable"},
                          Case{"Company: Soci\xE9t\xE9 Example\r\n", "quoted-printable"},
                          Case{std::string(5000, 'x'), "quoted-printable"},
                          Case{std::string(100, '\0'), "base64"}, Case{std::string(100, '\xE9'), "base64"},
                          Case{"a=b=c=d="s, "base64"}, Case{"\x01\x02 some text", "quoted-printable"}}) {
        EXPECT_STREQ(ChooseTransferEncoding(c.text), c.encoding) << testing::PrintToString(c.text);
    }
}

// The subject back from a folded field of encoded words, as a mail reader decodes it, with each
// word checked on the way: its length and, in UTF-8, that it holds whole characters.
std::string DecodeSubjectField(const std::string& field, const std::string& charset) {
    const std::string name = "Subject: ";
    EXPECT_EQ(field.rfind(name, 0), 0u) << field;
    const std::string open = "=?" + charset + "?Q?";
    std::string subject;
    std::size_t lineStart = 0, at = name.size();
    for (;;) {
        const auto lineEnd = field.find("\r\n", at);
        const std::string word = field.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
        EXPECT_LE(at - lineStart + word.size(), 76u) << "line too long in\n" << field;
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_EQ(word.rfind(open, 0), 0u) << word;
        EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
        std::string decoded;
        for (std::size_t i = open.size(); i + 2 < word.size(); ++i) {
            const char c = word[i];
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("!*+-/_=").find(c) != std::string::npos)
                << "'" << c << "' in " << word;
            if (c == '_') {
                decoded += ' ';
            } else if (c == '=') {
                decoded += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += c;
            }
        }
        if (charset == "UTF-8") {
            EXPECT_TRUE(IsValidUtf8(decoded)) << "a character split in " << word;
        }
        subject += decoded;
        if (lineEnd == std::string::npos) return subject;
        EXPECT_EQ(field.substr(lineEnd, 3), "\r\n ") << field;
        lineStart = lineEnd + 2;
        at = lineEnd + 3;
    }
}

TEST(SubjectField, PlainShortAsciiStaysAsItIs) {
    for (const std::string& subject :
         std::vector<std::string>{"Kavrel installed", "", "with\ttab", "a=b ?= c? =x", std::string(67, 's')}) {
        EXPECT_EQ(SubjectField(subject, "US-ASCII"), "Subject: " + subject);
    }
}

TEST(SubjectField, LongPlainAsciiIsFoldedBeforeItsBlanks) {
    std::string manyWords;
    while (manyWords.size() < 5000) manyWords += "Kavrel installed on host  build-host\t";
    manyWords += "end";
    for (const std::string& subject : {manyWords, std::string(60, 'a') + " " + std::string(75, 'b'),
                                       std::string(67, 'a') + " b"}) {
        const std::string field = SubjectField(subject, "US-ASCII");
        ASSERT_EQ(field.rfind("Subject: ", 0), 0u);
        std::string unfolded;
        for (std::size_t at = 0; at < field.size();) {
            const auto end = std::min(field.find("\r\n", at), field.size());
            EXPECT_LE(end - at, 76u) << field;
            const std::string line = field.substr(at, end - at);
            if (at > 0) {
                EXPECT_TRUE(line[0] == ' ' || line[0] == '\t') << line;
                EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks only";
            }
            unfolded += line;
            at = end + 2;
        }
        EXPECT_EQ(unfolded, "Subject: " + subject);
    }
}

TEST(SubjectField, AnythingElseBecomesEncodedWordsInFoldedLines) {
    const std::string latin1Long = [] {
        std::string s;
        while (s.size() < 5000) s += "Soci\xE9t\xE9 Example = _?! ";
        return s;
    }();
    const std::string utf8Long = [] {
        std::string s;
        while (s.size() < 5000) s += "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x99\x82 x";
        return s;
    }();
    struct Case {
        std::string subject;
        const char* charset;
    };
    for (const Case& c : {Case{"Soci\xE9t\xE9", "ISO-8859-1"}, Case{std::string(68, 's'), "US-ASCII"},
                          Case{"fits " + std::string(76, 's'), "US-ASCII"},
                          Case{std::string(5000, 's'), "US-ASCII"}, Case{"looks =?like?= a word", "US-ASCII"},
                          Case{" leading blank", "US-ASCII"}, Case{"trailing blank ", "US-ASCII"},
                          Case{"bell \x07", "US-ASCII"}, Case{latin1Long, "ISO-8859-1"},
                          Case{utf8Long, "UTF-8"}, Case{utf8Long.substr(0, 299), "UTF-8"}}) {
        const std::string field = SubjectField(c.subject, c.charset);
        EXPECT_EQ(field.find_first_of("\x80\xFF\x07"), std::string::npos);
        EXPECT_EQ(DecodeSubjectField(field, c.charset), c.subject) << field;
    }
}

TEST(FormatDate, WritesTheUtcDateAsMailHeadersDo) {
    EXPECT_EQ(FormatDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(FormatDate(826034589), "Tue, 05 Mar 1996 14:03:09 +0000");
    EXPECT_EQ(FormatDate(4102444799), "Thu, 31 Dec 2099 23:59:59 +0000");
}

TEST(ParseTlsMode, TryUnlessTheValueSaysOtherwise) {
    struct Case {
        const char* value;
        std::optional<TlsMode> mode;
    };
    for (const Case& c : {Case{nullptr, TlsMode::kTry}, Case{"", TlsMode::kTry}, Case{"try", TlsMode::kTry},
                          Case{"TRY", TlsMode::kTry}, Case{"required", TlsMode::kRequired},
                          Case{"Required", TlsMode::kRequired}, Case{"off", TlsMode::kOff},
                          Case{"on", std::nullopt}, Case{"yes", std::nullopt}, Case{"try ", std::nullopt},
                          Case{"require", std::nullopt}, Case{"0", std::nullopt}}) {
        EXPECT_EQ(ParseTlsMode(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

TEST(OffersStartTls, FindsTheKeywordInTheEhloReply) {
    for (const char* line : {"250-STARTTLS\r\n", "250 STARTTLS\r\n", "250-starttls", "250 StartTLS \r\n"}) {
        EXPECT_TRUE(OffersStartTls(line)) << testing::PrintToString(line);
    }
    for (const char* line : {"250-SIZE 33554432\r\n", "250-STARTTLSX\r\n", "220 STARTTLS\r\n", "454 STARTTLS\r\n",
                             "250-8BITMIME STARTTLS\r\n", "250STARTTLS", "250-", "", "250-START TLS\r\n"}) {
        EXPECT_FALSE(OffersStartTls(line)) << testing::PrintToString(line);
    }
}

TEST(Usage, NamesTheLargestFileAndTheTlsSetting) {
    EXPECT_EQ(kLargestFile, 10u * 1024 * 1024);
    for (const char* mention : {"10 MiB", "KAVREL_SMTP_TLS", "try", "required", "off", "KAVREL_SMTP_CA_FILE"}) {
        EXPECT_NE(std::string(kUsage).find(mention), std::string::npos) << mention;
    }
}

TEST(FormatMessageId, UsesTheSendersDomain) {
    EXPECT_EQ(FormatMessageId("826034589.42.beef", "admin@example.com"), "<826034589.42.beef@example.com>");
}

}  // namespace
}  // namespace kavrel::mail
