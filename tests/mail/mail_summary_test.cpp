// The installation summary mailed the way a host does it: written by the library, then handed to
// kavrel-mail through KaMailSummaryFile, which starts the mailer and returns without waiting.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "smtp_sink.h"
#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

TEST(MailSummaryFile, TheSummaryArrivesOnceThroughKavrelMail) {
    const SmtpSink sink;
    const TempDir dir;
    const std::string summary = dir / "summary.txt";
    const InstallSettings settings = SampleSettings();
    ASSERT_EQ(Library()->createInstallSummaryFile(summary.c_str(), &settings), 0);
    const std::string written = ReadFile(summary);

    // The started mailer inherits the host's environment, which names the server.
    ASSERT_EQ(setenv("KAVREL_SMTP_SERVER", sink.address().c_str(), 1), 0);
    ASSERT_EQ(unsetenv("KAVREL_SMTP_CA_FILE"), 0);
    ASSERT_EQ(unsetenv("KAVREL_SMTP_TLS"), 0);
    const int started =
        Library()->mailSummaryFile(KAVREL_MAIL_PROGRAM, summary.c_str(), "Kavrel installed", "admin@example.com");
    EXPECT_GT(started, 31);

    auto messages = sink.WaitForMessages(1, 30s);
    ASSERT_EQ(messages.size(), 1u) << "no message arrived";
    // A second copy would come at once, if at all.
    std::this_thread::sleep_for(500ms);
    messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);

    EXPECT_EQ(messages[0].mailFrom, "admin@example.com");
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"admin@example.com"});
    const std::string& data = messages[0].data;
    const auto bodyStart = data.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    const std::string header = data.substr(0, bodyStart + 2);
    for (const char* line : {"\r\nSubject: Kavrel installed\r\n", "\r\nTo: admin@example.com\r\n",
                             "\r\nFrom: admin@example.com\r\n"}) {
        EXPECT_NE(("\r\n" + header).find(line), std::string::npos) << line << " in\n" << header;
    }
    EXPECT_EQ(messages[0].body, written);
    EXPECT_EQ(messages[0].defects, std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrel::test
