// kavrel-mail against a real SMTP server on the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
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

struct SplitMessage {
    std::map<std::string, std::string> header;
    std::string body;
};

SplitMessage Split(const std::string& data) {
    SplitMessage message;
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return message;
    message.body = data.substr(end + 4);
    for (std::size_t at = 0; at < end + 2;) {
        const auto lineEnd = data.find("\r\n", at);
        const std::string line = data.substr(at, lineEnd - at);
        const auto colon = line.find(": ");
        if (colon != std::string::npos) message.header[line.substr(0, colon)] = line.substr(colon + 2);
        at = lineEnd + 2;
    }
    return message;
}

class MailDelivery : public testing::Test {
protected:
    Finished Mail(const std::vector<std::string>& args, const char* environmentServer = nullptr,
                  const char* caFile = nullptr) {
        std::vector<std::string> argv = {"kavrel-mail"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunToEnd(KAVREL_MAIL_PROGRAM, argv,
                        EnvironmentWith({{"KAVREL_SMTP_SERVER", environmentServer}, {"KAVREL_SMTP_CA_FILE", caFile}}));
    }
    std::vector<std::string> Summary(const std::string& to = "admin@example.com") {
        WriteFile(summary_, kSummary);
        return {summary_, "-s", "Kavrel installed", "-t", to, "-f", "admin@example.com"};
    }
    static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    SmtpSink sink_;
    TempDir dir_;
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
    EXPECT_NE(message.header.at("Date").find(" +0000"), std::string::npos);
    EXPECT_NE(message.header.at("Message-ID").find("@example.com>"), std::string::npos);
    EXPECT_EQ(message.body, kSummary);
}

TEST_F(MailDelivery, UnixLineEndsTravelAsCrLf) {
    WriteFile(summary_, "one\ntwo\n\nlast without end");
    const Finished run =
        Mail({summary_, "-s", "S", "-t", "to@example.com", "-f", "from@example.com", "-server", sink_.address()});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const auto messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, "from@example.com");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"to@example.com"});
    EXPECT_EQ(Split(messages[0].data).body, "one\r\ntwo\r\n\r\nlast without end\r\n");
}

TEST_F(MailDelivery, ServerComesFromTheEnvironmentUnlessTheCommandLineNamesOne) {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    EXPECT_EQ(Mail(Summary(), sink_.address().c_str()).exitStatus, 0);
    EXPECT_EQ(Mail(With(Summary(), {"-server", sink_.address()}), closed.c_str()).exitStatus, 0);
    EXPECT_NE(Mail(With(Summary(), {"-server", closed}), sink_.address().c_str()).exitStatus, 0);
    EXPECT_EQ(sink_.Messages().size(), 2u);
}

TEST_F(MailDelivery, BadInputIsRefusedAndNothingIsSent) {
    const std::vector<std::string> good = Summary();
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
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
        const Finished run = Mail(With(c.args, {"-server", sink_.address()}));
        EXPECT_GT(run.exitStatus, 0) << c.what;
        EXPECT_EQ(run.standardError.rfind("kavrel-mail: ", 0), 0u) << c.what << ": " << run.standardError;
    }
    EXPECT_EQ(sink_.Messages().size(), 0u);
}

TEST_F(MailDelivery, UnreachableServerFails) {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    const Finished run = Mail(With(Summary(), {"-server", closed}));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find("not sent"), std::string::npos) << run.standardError;
}

TEST_F(MailDelivery, RefusedRecipientFailsAndNothingArrives) {
    const Finished run = Mail(With(Summary("admin@refused.example"), {"-server", sink_.address()}));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find("550"), std::string::npos) << run.standardError;
    EXPECT_EQ(sink_.Messages().size(), 0u);
}

TEST(MailOverStartTls, OfferedTlsIsUsedAndTheCertificateChecked) {
    const SmtpSink sink(SmtpSink::Tls::kOffered);
    const TempDir dir;
    WriteFile(dir / "summary.txt", kSummary);
    std::vector<std::string> argv = {"kavrel-mail", dir / "summary.txt", "-s", "S", "-t", "to@example.com",
                                     "-f",          "from@example.com",  "-server", sink.address()};
    const auto mail = [&argv](const char* caFile) {
        return RunToEnd(KAVREL_MAIL_PROGRAM, argv,
                        EnvironmentWith({{"KAVREL_SMTP_SERVER", nullptr}, {"KAVREL_SMTP_CA_FILE", caFile}}));
    };

    const Finished untrusted = mail(nullptr);
    EXPECT_EQ(untrusted.exitStatus, 1) << untrusted.standardError;
    EXPECT_NE(untrusted.standardError.find("certificate"), std::string::npos) << untrusted.standardError;
    EXPECT_EQ(sink.Messages().size(), 0u);

    const std::string certificate = sink.certificateFile();
    const Finished trusted = mail(certificate.c_str());
    EXPECT_EQ(trusted.exitStatus, 0) << trusted.standardError;
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].overTls);
    EXPECT_EQ(Split(messages[0].data).body, kSummary);
}

}  // namespace
}  // namespace kavrel::test
