// kavrel-mail against a real SMTP server on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "smtp_sink.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

// A summary as the library writes it: CR LF line ends, blank lines, 8-bit bytes, and a line
// starting with a dot that SMTP must carry through its escaping untouched.
const char kSummary[] =
    "------------------------------------------------------------\r\n"
    "-------------- Kavrel Installation Summary -------------\r\n"
    "------------------------------------------------------------\r\n"
    "\r\n"
    "Installation Date        : 3/5/1996\r\n"
    "Company                  : Soci\xE9t\xE9 Example\r\n"
    ".\r\n"
    ".hidden line\r\n"
    "\r\n";

// The header fields of the message as SMTP carried it, the first line of each.
struct SplitMessage {
    // Keys keep the spelling the message used, so a lookup is case-sensitive, and when a field
    // name occurs twice the later value replaces the earlier one.
    std::map<std::string, std::string> header;
};

// Without a blank line the data has no complete header and the map comes back empty; a caller's
// `at()` then throws, which fails its test.
SplitMessage Split(const std::string& data) {
    SplitMessage message;
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return message;
    // The bound takes in the CR LF that ends the last field, so `find` succeeds for each header
    // line. For "A: 1\r\nB: 2\r\n\r\n" `end` is 10, `at` runs through 0 and 6, and the loop stops
    // at 12 without touching the body.
    for (std::size_t at = 0; at < end + 2;) {
        const auto lineEnd = data.find("\r\n", at);
        const std::string line = data.substr(at, lineEnd - at);
        const auto colon = line.find(": ");
        // A line without ": ", such as the folded rest of a long field, is passed over; its text
        // is not joined to the field above it.
        if (colon != std::string::npos) message.header[line.substr(0, colon)] = line.substr(colon + 2);
        at = lineEnd + 2;
    }
    return message;
}

// Changes only the ASCII letters, whatever the locale, so 8-bit bytes in a header or an error text
// come through unaltered.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 'a' - 'A' : c); });
    return text;
}

using Settings = std::map<std::string, const char*>;

// The mailer's environment: none of the mail settings this process may have, and the C locale,
// unless the test names its own.
std::vector<std::string> MailerEnvironment(const Settings& settings = {}) {
    // A null value stands for a variable to be left unset. The map holds bare pointers, so a
    // string whose `c_str()` goes into it must outlive the call that reads it.
    Settings changes = {{"KAVREL_SMTP_SERVER", nullptr}, {"KAVREL_SMTP_CA_FILE", nullptr},
                        {"KAVREL_SMTP_TLS", nullptr},    {"LC_ALL", nullptr},
                        {"LC_CTYPE", nullptr},           {"LANG", nullptr}};
    // The caller's entries are applied last and therefore win over the nulls above; other names,
    // such as ASAN_OPTIONS, are simply added.
    for (const auto& [name, value] : settings) changes[name] = value;
    return EnvironmentWith(changes);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through `__has_feature`. That query needs its
// own nested #if, because a preprocessor that lacks it could not parse the call even behind a
// false `defined`.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The mailer in an address space of `mib` MiB, so that one that reads without end fails soon
// instead of taking the machine's memory. AddressSanitizer cannot start in a small address
// space; there its largest allocation stands in for the limit.
Finished MailInAddressSpace(std::size_t mib, const std::vector<std::string>& args) {
    if (kAddressSanitizer) {
        const char* options = std::getenv("ASAN_OPTIONS");
        // Options already set are kept and the limit goes last, since AddressSanitizer lets a
        // later setting override an earlier one. With "detect_leaks=0" and 512 this gives
        // "detect_leaks=0:max_allocation_size_mb=512".
        const std::string limited =
            std::string(options ? options : "") + (options ? ":" : "") + "max_allocation_size_mb=" + std::to_string(mib);
        std::vector<std::string> argv = {"kavrel-mail"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunToEnd(KAVREL_MAIL_PROGRAM, argv, MailerEnvironment({{"ASAN_OPTIONS", limited.c_str()}}));
    }
    // `ulimit -v` counts in KiB, so 512 MiB becomes 524288. The word after the script is `$0`, the
    // program, and the rest are "$@", so subjects and paths need no shell quoting. `exec` puts the
    // mailer in the shell's place under the same limit, and the exit status seen is the mailer's
    // own; if the limit cannot be set, `&&` keeps it from running.
    std::vector<std::string> argv = {"sh", "-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" \"$@\"",
                                     KAVREL_MAIL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd("/bin/sh", argv, MailerEnvironment());
}

// The limit is inclusive: a file of exactly 10485760 bytes is sent, and one byte more is refused.
constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

// GoogleTest builds a new fixture for each test, so the sink starts out empty and a test can count
// messages from zero. Within one test they add up over all its runs of the mailer.
class MailDelivery : public testing::Test {
protected:
    // Runs the program directly, with no shell between, so control bytes and line ends in an
    // argument reach it unchanged.
    Finished Mail(const std::vector<std::string>& args, const Settings& settings = {}) {
        std::vector<std::string> argv = {"kavrel-mail"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunToEnd(KAVREL_MAIL_PROGRAM, argv, MailerEnvironment(settings));
    }
    // Writes the file anew and returns the arguments in a fixed order: file at 0, subject at 2,
    // recipient at 4, sender at 6. BadInputIsRefusedAndNothingIsSent replaces them by these
    // positions and cuts the sender off the end, so a change of order here has to be followed
    // there.
    std::vector<std::string> Summary(const std::string& to = "admin@example.com") {
        WriteFile(summary_, kSummary);
        return {summary_, "-s", "Kavrel installed", "-t", to, "-f", "admin@example.com"};
    }
    // Takes `args` by value, so the list a test passes in stays as it was and can be extended
    // again.
    static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    SmtpSink sink_;
    TempDir dir_;
    // Must stay below `dir_`: members are initialised in the order of declaration, and this one
    // reads the directory's path.
    std::string summary_ = dir_ / "summary.txt";
};

TEST_F(MailDelivery, SummaryArrivesOnceWithItsHeaderAndBody) {
    const Finished run = Mail(With(Summary(), {"-server", sink_.address()}));
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");

    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].overTls);
    EXPECT_EQ(messages[0].mailFrom, "admin@example.com");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"admin@example.com"});
    const SplitMessage message = Split(messages[0].data);
    EXPECT_EQ(message.header.at("Subject"), "Kavrel installed");
    EXPECT_EQ(message.header.at("To"), "admin@example.com");
    EXPECT_EQ(message.header.at("From"), "admin@example.com");
    // The date has to be given in UTC, whatever the time zone of the machine that runs the test.
    EXPECT_NE(message.header.at("Date").find(" +0000"), std::string::npos);
    EXPECT_NE(message.header.at("Message-ID").find("@example.com>"), std::string::npos);
    // Equality here also covers the dot lines: SMTP doubles a leading dot on the way and the
    // receiver takes it off again, so "." must neither end the message early nor arrive as "..".
    EXPECT_EQ(messages[0].body, kSummary);
    EXPECT_EQ(messages[0].defects, std::vector<std::string>{});
}

TEST_F(MailDelivery, UnixLineEndsTravelAsCrLf) {
    // Bare line feeds and an unfinished last line: the mailer has to turn each LF into CR LF, yet
    // add nothing after the last word.
    WriteFile(summary_, "one\ntwo\n\nlast without end");
    const Finished run =
        Mail({summary_, "-s", "S", "-t", "to@example.com", "-f", "from@example.com", "-server", sink_.address()});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, "from@example.com");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"to@example.com"});
    // The text ends where the file ends: the line end SMTP needs before its final dot is not text.
    EXPECT_EQ(messages[0].body, "one\r\ntwo\r\n\r\nlast without end");
}

TEST_F(MailDelivery, ServerComesFromTheEnvironmentUnlessTheCommandLineNamesOne) {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    const std::string sink = sink_.address();
    EXPECT_EQ(Mail(Summary(), {{"KAVREL_SMTP_SERVER", sink.c_str()}}).exitStatus, 0);
    EXPECT_EQ(Mail(With(Summary(), {"-server", sink}), {{"KAVREL_SMTP_SERVER", closed.c_str()}}).exitStatus, 0);
    // The environment names a server that would accept the mail, so a failure here shows that the
    // command line's choice is final and that the mailer does not fall back on the other one.
    EXPECT_NE(Mail(With(Summary(), {"-server", closed}), {{"KAVREL_SMTP_SERVER", sink.c_str()}}).exitStatus, 0);
    // The first two runs delivered; a third message would mean that the last one reached the sink
    // after all.
    EXPECT_EQ(sink_.Messages().size(), 2u);
}

TEST_F(MailDelivery, BadInputIsRefusedAndNothingIsSent) {
    const std::vector<std::string> good = Summary();
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // Each case starts from a fresh copy of the good arguments and differs in one value, so a
    // refusal can be traced to that value.
    const auto replaced = [&good](std::size_t index, const std::string& value) {
        auto args = good;
        args[index] = value;
        return args;
    };
    const std::vector<Case> cases = {
        {"missing file", replaced(0, dir_ / "no-such-file.txt")},
        {"file is a folder", replaced(0, dir_.path().string())},
        {"two recipients", replaced(4, "a@example.com,b@example.com")},
        {"recipient in angle brackets", replaced(4, "<a@example.com>")},
        {"recipient with a display name", replaced(4, "Admin a@example.com")},
        {"recipient with a second command", replaced(4, "a@example.com\r\nRCPT TO:<b@example.com>")},
        {"sender with a line feed", replaced(6, "a@example.com\nBcc: b@example.com")},
        {"subject with a header after it", replaced(2, "Done\r\nBcc: b@example.com")},
        {"subject with a lone line feed", replaced(2, "Done\nBcc: b@example.com")},
        {"unknown option", With(good, {"-x", "1"})},
        {"option without its value", With(good, {"-server"})},
        {"server that is no host:port", With(good, {"-server", "user@" + sink_.address()})},
        {"no sender", {good.begin(), good.end() - 2}},
    };
    for (const Case& c : cases) {
        // The sink's address is added to each command line so that a message let through by
        // mistake has somewhere to arrive, where the count after the loop would find it.
        const Finished run = Mail(With(c.args, {"-server", sink_.address()}));
        EXPECT_GT(run.exitStatus, 0) << c.what;
        // `rfind` with position 0 can match only at the very start, which makes this a prefix
        // test: the error must come from the mailer and carry its name.
        EXPECT_EQ(run.standardError.rfind("kavrel-mail: ", 0), 0u) << c.what << ": " << run.standardError;
    }
    EXPECT_EQ(sink_.Messages().size(), 0u);
}

TEST_F(MailDelivery, UnreachableServerFails) {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    const Finished run = Mail(With(Summary(), {"-server", closed}));
    // Status 1 is expected when a delivery fails; a value of KAVREL_SMTP_TLS that the mailer does
    // not know gives 2 in the STARTTLS tests below.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find("not sent"), std::string::npos) << run.standardError;
}

TEST_F(MailDelivery, RefusedRecipientFailsAndNothingArrives) {
    const Finished run = Mail(With(Summary("admin@refused.example"), {"-server", sink_.address()}));
    EXPECT_EQ(run.exitStatus, 1);
    // 550 is the server's reply to the recipient. It must reach the error text, so that the user
    // can tell a refused address from a server that could not be reached.
    EXPECT_NE(run.standardError.find("550"), std::string::npos) << run.standardError;
    EXPECT_EQ(sink_.Messages().size(), 0u);
}

// Text that a raw transfer would garble: 8-bit bytes, NUL and other control bytes, a line far
// longer than SMTP's 1000, lines that SMTP or mbox files treat specially, blanks before a line
// end, '=' (quoted-printable's own escape), and a last line without its end. Line ends are CR LF,
// the form text travels in.
std::string AwkwardText(const std::string& characters) {
    std::string text = "Company: " + characters + "\r\n";
    const char controls[] = "NUL \0 and \x01\x1B\x7F between\r\n";
    // The length is passed because the array holds a NUL: appending it as a C string would stop
    // after "NUL ". The 1 taken off is the terminator.
    text.append(controls, sizeof controls - 1);
    std::string longLine;  // whole characters, however many bytes each takes
    while (longLine.size() < 5000) longLine += characters + " = 50% ";
    text += longLine + "\r\n";
    text += ".a dot first\r\n.\r\nFrom the start of a line\r\nblanks before the end \t \r\n\r\n=\r\n";
    // `characters` comes in whole each time, so multi-byte text stays valid in its encoding
    // throughout.
    return text + "last line without its end";
}

// The filler looks like an encoded word of a mail header. Carried as it stands, a reader would
// decode it to "y", so the mailer has to encode it even when the subject is plain ASCII. The
// subject also ends in a blank, which must survive.
std::string LongSubject(const std::string& characters) {
    std::string subject;
    while (subject.size() < 5000) subject += characters + " =?x?Q?y?= ";
    return subject;
}

TEST_F(MailDelivery, AMailReaderDecodesExactlyTheFileAndTheSubject) {
    std::string binary;
    for (int round = 0; round < 40; ++round) {
        for (int c = 0; c < 256; ++c) {
            // CR and LF are left out because the mailer treats a bare LF as a line end and sends
            // CR LF, so the body could not come back equal. Each round is 254 bytes and a CR LF,
            // 256 in all, and the 40 rounds make 10240 bytes.
            if (c != '\r' && c != '\n') binary += static_cast<char>(c);
        }
        binary += "\r\n";
    }
    // The double blank and the tab show whether folding keeps the white space it breaks at:
    // unfolding must give back the same characters, not a single blank.
    std::string manyWords;
    while (manyWords.size() < 5000) manyWords += "Kavrel  installed on\tbuild-host ";
    manyWords += "at last";
    struct Case {
        const char* what;
        const char* locale;  // the system's, as the mailer's environment names it
        std::string text;
        std::string subject;
        const char* charset;  // as the message declares it
    };
    // Some literals are split before an "e" because a hex escape takes in every hex digit that
    // follows: "\xDFe" would be read as one number. In the expected charsets, text that is all
    // ASCII is declared us-ascii; 8-bit bytes count as iso-8859-1 in the C locale and as utf-8 in
    // a UTF-8 one.
    const Case cases[] = {
        {"Latin-1 bytes, C locale", "C", AwkwardText("Soci\xE9t\xE9 \xC0 la Stra\xDF" "e"),
         LongSubject("Soci\xE9t\xE9 Example"), "iso-8859-1"},
        {"UTF-8 text, UTF-8 locale", "C.UTF-8", AwkwardText("Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82"),
         LongSubject("Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82"), "utf-8"},
        {"ASCII only", "C", AwkwardText("plain ASCII"), LongSubject("plain"), "us-ascii"},
        {"every byte value", "C", binary, "Soci\xE9t\xE9", "iso-8859-1"},
        {"short 8-bit subject", "C", kSummary, "Soci\xE9t\xE9 install\xE9" "e", "iso-8859-1"},
        {"long ASCII subject, folded at its blanks", "C", "ASCII", manyWords, "us-ascii"},
    };
    // The sink is shared by all the cases, so its total must grow by exactly one with each, and
    // the last message is the one this case sent.
    std::size_t count = 0;
    for (const Case& c : cases) {
        WriteFile(summary_, c.text);
        const Finished run = Mail({summary_, "-s", c.subject, "-t", "to@example.com", "-f", "from@example.com",
                                   "-server", sink_.address()},
                                  {{"LC_ALL", c.locale}});
        EXPECT_EQ(run.exitStatus, 0) << c.what << ": " << run.standardError;
        const auto messages = sink_.Messages();
        ASSERT_EQ(messages.size(), ++count) << c.what;
        const ReceivedMessage& message = messages.back();
        EXPECT_EQ(message.body, c.text) << c.what;
        EXPECT_EQ(message.subject, c.subject) << c.what;
        EXPECT_EQ(message.charset, c.charset) << c.what;
        EXPECT_EQ(message.defects, std::vector<std::string>{}) << c.what;

        // What SMTP carried is plain 7-bit text in lines it takes everywhere.
        const std::string& data = message.data;
        // Masking the top bit works whether `char` is signed or not. NUL is barred as well, so the
        // awkward bytes must have been encoded, not passed through.
        EXPECT_EQ(std::find_if(data.begin(), data.end(), [](char b) { return (b & 0x80) != 0 || b == '\0'; }),
                  data.end())
            << c.what;
        std::size_t longest = 0;
        for (std::size_t at = 0; at < data.size();) {
            // When no line end is left, `find` gives `npos` and `min` turns it into the end of the
            // data; `at` then lands beyond the size and the loop stops.
            const auto end = std::min(data.find("\r\n", at), data.size());
            longest = std::max(longest, end - at);
            at = end + 2;
        }
        // SMTP's 1000 characters include the CR LF, which is not counted here.
        EXPECT_LE(longest, 998u) << c.what;
        // The slice keeps the CR LF of the last field, and the search below puts another in front,
        // so the field is found as a whole line even if it comes first or last. Lower case is used
        // because field names may be written in any.
        const std::string header = Lower(data.substr(0, data.find("\r\n\r\n") + 2));
        EXPECT_NE(("\r\n" + header).find("\r\nmime-version: 1.0\r\n"), std::string::npos) << c.what << "\n" << header;
    }
}

TEST_F(MailDelivery, AFileOverTenMiBIsRefusedBeforeItIsReadWhole) {
    const std::string atLimit = dir_ / "at-limit", overLimit = dir_ / "over-limit";
    WriteFile(atLimit, "");
    WriteFile(overLimit, "");
    // Growing an empty file fills it with NUL bytes, so both sizes are exact without building 10
    // MiB in the test.
    std::filesystem::resize_file(atLimit, kTenMiB);
    std::filesystem::resize_file(overLimit, kTenMiB + 1);
    // /dev/zero never ends and reports no useful size, so only a limit kept while reading can
    // refuse it; the other file is a single byte too long.
    for (const std::string& file : {std::string("/dev/zero"), overLimit}) {
        const Finished run = MailInAddressSpace(
            512, {file, "-s", "S", "-t", "to@example.com", "-f", "from@example.com", "-server", sink_.address()});
        EXPECT_EQ(run.exitStatus, 1) << file << ": " << run.standardError;
        EXPECT_EQ(run.standardError, "kavrel-mail: '" + file + "' is larger than 10 MiB, the most it sends\n");
    }
    EXPECT_EQ(sink_.Messages().size(), 0u);

    // The same limit on memory must still leave room for the largest file allowed, here one line
    // of 10 MiB in which each byte is a NUL that needs encoding.
    const Finished run = MailInAddressSpace(
        512, {atLimit, "-s", "S", "-t", "to@example.com", "-f", "from@example.com", "-server", sink_.address()});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, std::string(kTenMiB, '\0'));
}

TEST_F(MailDelivery, RunningOutOfMemoryEndsWithAMessageNotAnAbort) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run in a small address space";
    // The smallest address space, in steps of 8 MiB, in which the mailer sends the summary: a
    // file of 10 MiB, which it holds more than once (as read, as lines, as libcurl's copy),
    // cannot fit in it.
    const std::vector<std::string> args = With(Summary(), {"-server", sink_.address()});
    // Tries 16, 24, 32 and so on up to 256. If none is enough, `mib` ends at 264 and the assertion
    // below reports it.
    std::size_t mib = 16;
    while (mib <= 256 && MailInAddressSpace(mib, args).exitStatus != 0) mib += 8;
    ASSERT_LE(mib, 256u) << "the mailer does not run even in 256 MiB";
    // Only the last try delivered; those that ran short of memory must have left no message
    // behind.
    ASSERT_EQ(sink_.Messages().size(), 1u);

    // `sizeof` counts the terminator too, so the text stops just short of 10 MiB. The mailer must
    // accept its size, and what fails is the memory, not the limit on files.
    std::string text;
    while (text.size() + sizeof kSummary < kTenMiB) text += kSummary;
    WriteFile(summary_, text);
    const Finished run = MailInAddressSpace(mib, args);
    EXPECT_EQ(run.exitStatus, 1) << mib << " MiB: " << run.standardError;
    EXPECT_NE(Lower(run.standardError).find("out of memory"), std::string::npos) << run.standardError;
    // The one message is still that of the search above; the run that failed added none.
    EXPECT_EQ(sink_.Messages().size(), 1u);
}

TEST(MailOverStartTls, TheSettingDecidesAndAFailedStartTlsSendsNothing) {
    using Tls = SmtpSink::Tls;
    using Hello = SmtpSink::Hello;
    // Separate from the exit status, so that each case also says whether the message travelled
    // encrypted.
    enum class Arrives { kNothing, kInPlainText, kOverTls };
    struct Case {
        Tls server;
        const char* setting;  // KAVREL_SMTP_TLS, unset when null
        int exitStatus;
        Arrives arrives;
        const char* errorMentions;
        Hello hello = Hello::kEhlo;
    };
    // "try" and an unset variable accept a server that does not offer STARTTLS, but once it is
    // offered and refused with 454 the mail must not go on in plain text. "off" never asks, so the
    // refusing server still gets the message. "required" fails as soon as there is no offer.
    const Case cases[] = {
        {Tls::kNotOffered, nullptr, 0, Arrives::kInPlainText, ""},
        {Tls::kNotOffered, "try", 0, Arrives::kInPlainText, ""},
        {Tls::kNotOffered, "required", 1, Arrives::kNothing, "STARTTLS"},
        {Tls::kNotOffered, "off", 0, Arrives::kInPlainText, ""},
        {Tls::kOffered, nullptr, 0, Arrives::kOverTls, ""},
        {Tls::kOffered, "try", 0, Arrives::kOverTls, ""},
        {Tls::kOffered, "required", 0, Arrives::kOverTls, ""},
        {Tls::kOffered, "off", 0, Arrives::kInPlainText, ""},
        {Tls::kRefused, nullptr, 1, Arrives::kNothing, "454"},
        {Tls::kRefused, "", 1, Arrives::kNothing, "454"},
        {Tls::kRefused, "try", 1, Arrives::kNothing, "454"},
        {Tls::kRefused, "required", 1, Arrives::kNothing, "454"},
        {Tls::kRefused, "off", 0, Arrives::kInPlainText, ""},
        {Tls::kOffered, "sometimes", 2, Arrives::kNothing, "KAVREL_SMTP_TLS"},
        // A server that knows no EHLO offers nothing: mail goes in plain text unless TLS is required.
        {Tls::kNotOffered, nullptr, 0, Arrives::kInPlainText, "", Hello::kHeloOnly},
        {Tls::kNotOffered, "required", 1, Arrives::kNothing, "STARTTLS", Hello::kHeloOnly},
    };
    for (const Case& c : cases) {
        // A new sink for each case keeps the counts apart: one message or none.
        const SmtpSink sink(c.server, c.hello);
        const TempDir dir;
        WriteFile(dir / "summary.txt", kSummary);
        // Needs a name of its own: `settings` keeps only a pointer into this string, which must
        // last until the mailer has been started.
        const std::string certificate = sink.certificateFile();
        Settings settings = {{"KAVREL_SMTP_TLS", c.setting}};
        // The mailer is told to accept the sink's certificate, so a case that fails does so over
        // STARTTLS or the setting, not over the certificate.
        if (c.server != Tls::kNotOffered) settings["KAVREL_SMTP_CA_FILE"] = certificate.c_str();
        const std::string what = "server " + std::to_string(static_cast<int>(c.server)) + "/" +
                                 std::to_string(static_cast<int>(c.hello)) +
                                 ", KAVREL_SMTP_TLS=" + (c.setting ? c.setting : "(unset)");

        const Finished run = RunToEnd(KAVREL_MAIL_PROGRAM,
                                      {"kavrel-mail", dir / "summary.txt", "-s", "S", "-t", "to@example.com", "-f",
                                       "from@example.com", "-server", sink.address()},
                                      MailerEnvironment(settings));
        EXPECT_EQ(run.exitStatus, c.exitStatus) << what << ": " << run.standardError;
        EXPECT_NE(run.standardError.find(c.errorMentions), std::string::npos) << what << ": " << run.standardError;
        const auto messages = sink.Messages();
        if (c.arrives == Arrives::kNothing) {
            EXPECT_EQ(messages.size(), 0u) << what;
            // There is no message to look at, and the checks below would index an empty list.
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << what;
        EXPECT_EQ(messages[0].overTls, c.arrives == Arrives::kOverTls) << what;
        EXPECT_EQ(messages[0].body, kSummary) << what;
    }
}

TEST(MailOverStartTls, OfferedTlsIsUsedAndTheCertificateChecked) {
    const SmtpSink sink(SmtpSink::Tls::kOffered);
    const TempDir dir;
    WriteFile(dir / "summary.txt", kSummary);
    std::vector<std::string> argv = {"kavrel-mail", dir / "summary.txt", "-s", "S", "-t", "to@example.com",
                                     "-f",          "from@example.com",  "-server", sink.address()};
    // Both runs share the server and the arguments and differ only in the CA file, so the
    // difference in outcome can come from nothing else. Null leaves the variable unset.
    const auto mail = [&argv](const char* caFile) {
        return RunToEnd(KAVREL_MAIL_PROGRAM, argv, MailerEnvironment({{"KAVREL_SMTP_CA_FILE", caFile}}));
    };

    const Finished untrusted = mail(nullptr);
    EXPECT_EQ(untrusted.exitStatus, 1) << untrusted.standardError;
    EXPECT_NE(untrusted.standardError.find("certificate"), std::string::npos) << untrusted.standardError;
    // A failed certificate check must end the attempt: the message may not be sent over the
    // unverified connection, nor in plain text instead.
    EXPECT_EQ(sink.Messages().size(), 0u);

    const std::string certificate = sink.certificateFile();
    const Finished trusted = mail(certificate.c_str());
    EXPECT_EQ(trusted.exitStatus, 0) << trusted.standardError;
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].overTls);
    EXPECT_EQ(messages[0].body, kSummary);
}

}  // namespace
}  // namespace kavrel::test
