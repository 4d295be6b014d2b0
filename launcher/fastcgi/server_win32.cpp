// The FastCGI mode on Windows: the web server (IIS's FastCGI module) hands over a listening
// named pipe as standard input and sends one request at a time. Each request is served by an
// interpreter started ahead of it, which serves that request alone: the request's environment
// and body go in on its standard input, read by a one-line bootstrap that then does KavrelB.pl.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interpreter_search.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/fastcgi_pipe.h"
#include "os/file_system.h"
#include "os/prestarted_interpreter.h"
#include "protocol.h"
#include "request_end.h"
#include "request_environment.h"
#include "rules/path_text.h"
#include "server.h"

namespace kavrel::fastcgi {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads the request's environment (a length line, then NAME=VALUE entries ended by NULs) and
// leaves the body on standard input for the script (an input that ends first is a server gone
// before its request came: nothing runs); the rest runs KavrelB.pl as perl runs a
// script. One line without double quotes, so that it stands on the command line unquoted inside.
constexpr const char* kBootstrap =
    "binmode STDIN; my $n = <STDIN>; exit 0 unless defined $n; my $b = ''; read(STDIN, $b, $n) if $n; %ENV = (); "
    "for (split /\\0/, $b) { my ($k, $v) = split /=/, $_, 2; $ENV{$k} = defined $v ? $v : '' if defined $k && "
    "length $k } undef $b; binmode STDIN, q{:crlf}; $0 = q{KavrelB.pl}; @ARGV = (); "
    "unless (-e q{KavrelB.pl}) { print STDERR qq{Can't open perl script \\x22KavrelB.pl\\x22: No such file or "
    "directory\\n}; exit 2 } do q{./KavrelB.pl}; if ($@) { print STDERR $@; exit 255 } exit 0;";

void Report(const std::string& text) { std::fputs(text.c_str(), stderr); }

struct Setup {
    std::string interpreter;
    std::string commandLine;
    std::string directory;
    unsigned poolSize;
    unsigned timeLimitSeconds;
};

class Server {
public:
    Server(os::FastcgiPipe& pipe, const Setup& setup) : pipe_(pipe), setup_(setup) {}

    void Run() {
        for (;;) {
            Refill();
            if (int error = pipe_.Accept()) {
                Report("kavrelrun: cannot accept a connection: " + os::ErrorText(error) + "\n");
                return;
            }
            ServeConnection();
            pipe_.Disconnect();
        }
    }

    void Refill() {
        while (ready_.size() < setup_.poolSize) {
            auto interpreter = std::make_unique<os::PrestartedInterpreter>();
            if (int error = interpreter->Start(setup_.interpreter, setup_.commandLine, setup_.directory)) {
                Report("kavrelrun: cannot start " + setup_.interpreter + ": " + os::ErrorText(error) + "\n");
                return;
            }
            ready_.push_back(std::move(interpreter));
        }
    }

private:
    struct Pending {
        std::uint16_t id = 0;
        bool keepConnection = false;
        std::string params;
        bool paramsDone = false;
        std::string body;
        bool aborted = false;
    };

    bool Send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(writing_);
        if (broken_) return false;
        if (pipe_.Write(bytes.data(), bytes.size()) != 0) broken_ = true;
        return !broken_;
    }

    // Reads records until a request is whole (its body too); nullopt when the client is gone.
    std::optional<Pending> ReadRequest() {
        std::optional<Pending> request;
        char buffer[kChunk];
        for (;;) {
            while (auto record = reader_.Next()) {
                const auto type = static_cast<RecordType>(record->type);
                std::string out;
                if (record->requestId == 0) {
                    if (type == RecordType::kGetValues) {
                        if (auto asked = ParseNameValuePairs(record->content)) out = GetValuesResult(*asked, {1, 1});
                    } else {
                        AppendUnknownType(out, record->type);
                    }
                } else if (type == RecordType::kBeginRequest) {
                    const auto begin = ParseBeginRequest(record->content);
                    if (!begin) continue;
                    if (request) {
                        AppendEndRequest(out, record->requestId, 0, ProtocolStatus::kCantMultiplex);
                    } else if (begin->role != static_cast<std::uint16_t>(Role::kResponder)) {
                        AppendEndRequest(out, record->requestId, 0, ProtocolStatus::kUnknownRole);
                    } else {
                        request.emplace();
                        request->id = record->requestId;
                        request->keepConnection = begin->keepConnection;
                    }
                } else if (request && record->requestId == request->id) {
                    if (type == RecordType::kParams) {
                        if (record->content.empty()) request->paramsDone = true;
                        else request->params += record->content;
                    } else if (type == RecordType::kStdin) {
                        if (record->content.empty()) return request;
                        request->body += record->content;
                    } else if (type == RecordType::kAbortRequest) {
                        request->aborted = true;
                        return request;
                    }
                }
                if (!out.empty() && !Send(out)) return std::nullopt;
            }
            if (reader_.Broken()) return std::nullopt;
            std::size_t got = 0;
            if (pipe_.Read(buffer, sizeof buffer, got) != 0 || got == 0) return std::nullopt;
            reader_.Feed(std::string_view(buffer, got));
        }
    }

    void ServeConnection() {
        reader_ = RecordReader();
        broken_ = false;
        for (;;) {
            std::optional<Pending> request = ReadRequest();
            if (!request) return;
            std::string end;
            if (request->aborted) {
                AppendEndRequest(end, request->id, 0, ProtocolStatus::kRequestComplete);
            } else {
                end = Run(*request);
            }
            if (!Send(end) || !request->keepConnection) return;
            Refill();
        }
    }

    // Runs the request in a ready interpreter; returns the records that end it.
    std::string Run(const Pending& request) {
        if (ready_.empty()) Refill();
        std::string end;
        if (ready_.empty()) {
            AppendStream(end, RecordType::kStderr, request.id, "kavrelrun: no interpreter to run the request\n");
            AppendEndRequest(end, request.id, 255, ProtocolStatus::kRequestComplete);
            return end;
        }
        std::unique_ptr<os::PrestartedInterpreter> interpreter = std::move(ready_.front());
        ready_.pop_front();
        const auto params = ParseNameValuePairs(request.params);
        std::string block;
        for (const std::string& entry : RequestEnvironment(params ? *params : NameValuePairs{})) {
            block += entry;
            block += '\0';
        }
        std::thread writer([&] {
            const std::string header = std::to_string(block.size()) + "\n";
            if (interpreter->WriteInput(header.data(), header.size()) == 0 &&
                interpreter->WriteInput(block.data(), block.size()) == 0) {
                interpreter->WriteInput(request.body.data(), request.body.size());
            }
            interpreter->CloseInput();
        });
        auto pump = [&](bool error) {
            char buffer[kChunk];
            for (;;) {
                std::size_t got = 0;
                const int failed =
                    error ? interpreter->ReadError(buffer, sizeof buffer, got) : interpreter->ReadOutput(buffer, sizeof buffer, got);
                if (failed != 0 || got == 0) return;
                std::string records;
                AppendStream(records, error ? RecordType::kStderr : RecordType::kStdout, request.id,
                             std::string_view(buffer, got));
                Send(records);
            }
        };
        std::thread output(pump, false), errors(pump, true);
        std::optional<std::uint32_t> code = interpreter->Wait(setup_.timeLimitSeconds * 1000u);
        const bool timedOut = !code;
        if (timedOut) {
            interpreter->Kill();
            code = interpreter->Wait(INFINITE_WAIT);
        }
        writer.join();
        output.join();
        errors.join();
        const std::uint32_t status = code.value_or(255);
        RequestEnd described = DescribeEnd(status < 256 ? std::optional<int>(static_cast<int>(status) << 8)
                                                        : std::optional<int>(255 << 8),
                                           timedOut, setup_.timeLimitSeconds);
        if (!timedOut && status >= 256) {
            described = {status, "kavrelrun: KavrelB.pl exited with status " + std::to_string(status) + "\n"};
        }
        if (!described.logLine.empty()) AppendStream(end, RecordType::kStderr, request.id, described.logLine);
        AppendRecord(end, RecordType::kStdout, request.id, {});
        AppendRecord(end, RecordType::kStderr, request.id, {});
        AppendEndRequest(end, request.id, described.appStatus, ProtocolStatus::kRequestComplete);
        return end;
    }

    static constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFF;

    os::FastcgiPipe& pipe_;
    const Setup& setup_;
    std::deque<std::unique_ptr<os::PrestartedInterpreter>> ready_;
    RecordReader reader_;
    std::mutex writing_;
    bool broken_ = false;
};

std::optional<std::string> FindInterpreter(const std::string& directory) {
    std::optional<std::string> found;
    launcher::SearchInterpreter(launcher::kWindowsRules, os::EnvironmentVariable("PATH"),
                                [&](const std::string& candidate) {
        const std::string path = IsAbsolutePath(candidate, PathStyle::Windows)
                                     ? candidate
                                     : JoinPath(directory, candidate.substr(2), PathStyle::Windows);
        if (os::KindOf(path) != os::PathKind::File) return launcher::Verdict::kNotFoundGoOn;
        found = path;
        return launcher::Verdict::kStop;
    });
    return found;
}

}  // namespace

int Serve(const Options& options) {
    if (!std::holds_alternative<ListenOnStandardInput>(options.listen)) {
        Report("kavrelrun: on Windows the FastCGI mode listens only on the pipe the web server hands over\n");
        return 2;
    }
    os::FastcgiPipe pipe;
    if (int error = pipe.AdoptStandardInput()) {
        Report("kavrelrun: standard input is not the web server's named pipe: " + os::ErrorText(error) + "\n");
        return 2;
    }
    // Asked to end by the web server: nothing is left running (the jobs would end the
    // interpreters as this process goes; ending them first does not depend on it).
    os::WatchShutdownEvent([] {
        Report("kavrelrun: the web server asked the FastCGI server to end\n");
        os::PrestartedInterpreter::KillAll();
        std::_Exit(0);
    });
    Setup setup;
    setup.directory = options.directory ? *options.directory : os::CurrentDirectory();
    const auto interpreter = FindInterpreter(setup.directory);
    if (!interpreter) {
        Report("kavrelrun: no perl.exe in " + setup.directory + " or on PATH\n");
        return 1;
    }
    setup.interpreter = *interpreter;
    setup.commandLine = std::string("perl.exe -e \"") + kBootstrap + "\"";
    setup.poolSize = options.poolSize;
    setup.timeLimitSeconds = options.timeLimitSeconds;
    Server server(pipe, setup);
    server.Run();
    return 1;
}

}  // namespace kavrel::fastcgi
