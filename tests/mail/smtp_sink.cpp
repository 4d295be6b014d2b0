#include "smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "os/posix/unique_fd.h"
#include "support/files.h"

namespace kavrel::test {

namespace {

std::string MakeMailbox(const TempDir& dir) {
    std::filesystem::create_directory(dir.path() / "mailbox");
    return dir / "mailbox";
}

std::vector<std::string> SinkArgs(const TempDir& dir, const std::string& mailbox, SmtpSink::Tls tls,
                                  SmtpSink::Hello hello) {
    std::vector<std::string> args = {"python3",       KAVREL_SMTP_SINK_SCRIPT, "--mailbox",       mailbox,
                                     "--port-file",   dir / "port",            "--refuse-domain", "refused.example"};
    if (tls != SmtpSink::Tls::kNotOffered) args.insert(args.end(), {"--tls-dir", dir.path().string()});
    if (tls == SmtpSink::Tls::kRefused) args.push_back("--refuse-starttls");
    if (hello == SmtpSink::Hello::kHeloOnly) args.push_back("--helo-only");
    return args;
}

}  // namespace

SmtpSink::SmtpSink(Tls tls, Hello hello)
    : mailbox_(MakeMailbox(dir_)), server_("/usr/bin/python3", SinkArgs(dir_, mailbox_, tls, hello)) {
    // Generous: with TLS it first makes a key and certificate, which took over 20 s on a busy
    // two-core machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!FileExists(dir_ / "port")) {
        if (server_.HasEnded()) throw std::runtime_error("the SMTP sink ended before it listened");
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the SMTP sink did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = static_cast<unsigned>(std::stoul(ReadFile(dir_ / "port")));
}

std::vector<ReceivedMessage> SmtpSink::Messages() const {
    std::vector<ReceivedMessage> messages;
    for (int n = 1; FileExists(mailbox_ + "/" + std::to_string(n) + ".envelope"); ++n) {
        const std::string base = mailbox_ + "/" + std::to_string(n);
        std::istringstream envelope(ReadFile(base + ".envelope"));
        ReceivedMessage message;
        std::string session;
        std::getline(envelope, session);
        message.overTls = session == "tls";
        std::getline(envelope, message.mailFrom);
        for (std::string rcpt; std::getline(envelope, rcpt);) message.rcptTo.push_back(rcpt);
        message.data = ReadFile(base + ".eml");
        message.body = ReadFile(base + ".body");
        message.charset = ReadFile(base + ".charset");
        message.subject = ReadFile(base + ".subject");
        std::istringstream defects(ReadFile(base + ".defects"));
        for (std::string defect; std::getline(defects, defect);) message.defects.push_back(defect);
        messages.push_back(std::move(message));
    }
    return messages;
}

std::vector<ReceivedMessage> SmtpSink::WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto messages = Messages();
        if (messages.size() >= count || std::chrono::steady_clock::now() > deadline) return messages;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

unsigned ClosedLoopbackPort() {
    os::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    return ntohs(address.sin_port);
}

}  // namespace kavrel::test
