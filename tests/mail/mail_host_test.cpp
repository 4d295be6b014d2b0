// kavrel-install asked to mail the summary on POSIX: with no mailer named it hands the summary to
// kavrel-mail beside it, which reaches the server named by the settings' SmtpServer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "smtp_sink.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

using namespace std::chrono_literals;

TEST(HostMail, TheInstallerMailsTheSummaryThroughKavrelMail) {
    const SmtpSink sink;
    const TempDir dir;
    WriteFile(dir / "password", "s3cret\n");
    const std::vector<std::string> args = {
        KAVREL_INSTALL_PROGRAM,
        "--product", KAVREL_PRODUCT_DIR,
        "--BaseDirectory", dir / "www",
        "--InstallationDirectory", dir / "www/cgi-bin",
        "--RootDirectory", dir / "kavrel",
        "--MailerDirectory", "/usr/local/blat",
        "--AdminEmail", "admin@example.com",
        "--ContactEmail", "contact@example.com",
        "--SmtpServer", sink.address(),
        "--password-file", dir / "password",
        "--mail-to", "admin@example.com",
        "--mail-subject", "Kavrel installed",
    };
    // The server comes from the settings, not from an environment the test left behind.
    Finished install = RunToEnd(KAVREL_INSTALL_PROGRAM, args,
                                EnvironmentWith({{"KAVREL_SMTP_SERVER", nullptr}, {"KAVREL_SMTP_CA_FILE", nullptr},
                                                 {"KAVREL_SMTP_TLS", nullptr}}));
    ASSERT_EQ(install.exitStatus, 0) << install.standardError;

    auto messages = sink.WaitForMessages(1, 30s);
    ASSERT_EQ(messages.size(), 1u) << "no message arrived";
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"admin@example.com"});
    EXPECT_NE(messages[0].data.find("\r\nSubject: Kavrel installed\r\n"), std::string::npos);
    std::string summary = ReadFile(dir / "kavrel/install-summary.txt");
    EXPECT_EQ(messages[0].body, summary) << "the body is the summary as written";
    EXPECT_NE(summary.find("SMTP Server Address      : " + sink.address() + "\r\n"), std::string::npos);
}

TEST(HostMail, AMailTheServerDidNotTakeIsSaidAndTheInstallationStays) {
    const TempDir dir;
    WriteFile(dir / "password", "s3cret\n");
    const std::vector<std::string> args = {
        KAVREL_INSTALL_PROGRAM,
        "--product", KAVREL_PRODUCT_DIR,
        "--InstallationDirectory", dir / "www/cgi-bin",
        "--RootDirectory", dir / "kavrel",
        "--SmtpServer", "127.0.0.1:1",  // nothing listens there
        "--password-file", dir / "password",
        "--mail-to", "admin@example.com",
    };
    Finished install = RunToEnd(KAVREL_INSTALL_PROGRAM, args,
                                EnvironmentWith({{"KAVREL_SMTP_SERVER", nullptr}, {"KAVREL_SMTP_TLS", nullptr}}));
    EXPECT_EQ(install.exitStatus, 5) << install.standardError;
    EXPECT_NE(install.standardError.find("installed, but the summary was not mailed: "), std::string::npos)
        << install.standardError;
    EXPECT_EQ(ReadFile(dir / "kavrel/kavrel.pwd"), "s3cret");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "kavrel")) {
        EXPECT_EQ(entry.path().filename().string().find("status"), std::string::npos) << "the mailer's answer is read and gone";
    }
}

}  // namespace
}  // namespace kavrel::test
