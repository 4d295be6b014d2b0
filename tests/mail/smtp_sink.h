// A real SMTP server on a free loopback port for one test, recording what it accepts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"

namespace kavrel::test {

struct ReceivedMessage {
    bool overTls = false;
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string data;  // the DATA bytes as SMTP carried them
    // As Python's email package reads the message: the first text part's decoded content and
    // charset, the decoded subject in that charset, and the defects it found.
    std::string body;
    std::string charset;
    std::string subject;
    std::vector<std::string> defects;
};

class SmtpSink {
public:
    enum class Tls { kNotOffered, kOffered, kRefused };
    enum class Hello { kEhlo, kHeloOnly };
    // Recipients in the domain refused.example get 550 at RCPT TO. With Tls::kOffered the server
    // offers STARTTLS with a self-signed certificate for 127.0.0.1, found at certificateFile().
    // With Tls::kRefused it offers STARTTLS too, answers 454 to it, and takes the mail in plain
    // text from a client that goes on regardless. With Hello::kHeloOnly it answers EHLO with 502,
    // as a server from before ESMTP does, and so offers nothing.
    explicit SmtpSink(Tls tls = Tls::kNotOffered, Hello hello = Hello::kEhlo);

    unsigned port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string certificateFile() const { return dir_ / "cert.pem"; }

    // The messages accepted so far, in order of arrival.
    std::vector<ReceivedMessage> Messages() const;
    // Polls until at least count messages have arrived or the time is up; returns Messages().
    std::vector<ReceivedMessage> WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const;

private:
    TempDir dir_;
    std::string mailbox_;
    RunningProgram server_;
    unsigned port_ = 0;
};

// A loopback port on which nothing listens (a listener bound and closed at once).
unsigned ClosedLoopbackPort();

}  // namespace kavrel::test
