#include "server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interpreter_search.h"
#include "os/channel.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/stream_listener.h"
#include "os/warm_interpreter.h"
#include "protocol.h"
#include "request_end.h"
#include "request_environment.h"
#include "warm_script.h"

namespace kavrel::fastcgi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// Past this much unsent output the child's output is left in its pipe, so that a slow client
// holds back the script instead of filling this process.
constexpr std::size_t kOutputHigh = 1024 * 1024;
constexpr std::size_t kInputHigh = 1024 * 1024;
// After a kill, how long the request's streams may stay open (a descendant that escaped the
// kill) before the request is ended without them.
constexpr auto kGraceAfterKill = std::chrono::seconds(5);

void Report(const std::string& text) { std::fputs(text.c_str(), stderr); }

struct Setup {
    std::string interpreter;
    std::string directory;
    unsigned poolSize;
    unsigned timeLimitSeconds;
};

// One request in progress on a connection.
struct Request {
    std::uint16_t id = 0;
    bool keepConnection = false;
    std::string params;
    bool started = false;
    os::WarmInterpreter::RequestStreams streams;
    std::string pendingInput;
    bool inputComplete = false;
    std::string control;  // the interpreter's answer so far
    std::optional<int> waitStatus;
    bool statusKnown = false;
    bool killed = false;
    bool timedOut = false;
    Clock::time_point deadline;
};

class Slot {
public:
    explicit Slot(const Setup& setup) : setup_(setup) {}

    void Run(os::StreamListener& listener) {
        EnsureInterpreter();
        for (;;) {
            os::Channel connection;
            if (int error = listener.Accept(connection)) {
                Report("kavrelrun: cannot accept a connection: " + os::ErrorText(error) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            ServeConnection(connection);
        }
    }

    bool EnsureInterpreter() {
        if (interpreter_.Running()) return true;
        if (int error = interpreter_.Start(setup_.interpreter, kWarmScript, setup_.directory)) {
            Report("kavrelrun: cannot start " + setup_.interpreter + ": " + os::ErrorText(error) + "\n");
            return false;
        }
        return true;
    }

private:
    void ServeConnection(os::Channel& connection);
    void HandleRecord(const Record& record);
    void StartChild();
    void Kill();
    void FinishIfDone();
    void Pump();

    const Setup& setup_;
    os::WarmInterpreter interpreter_;
    // The connection's state, for the one being served.
    os::Channel* connection_ = nullptr;
    RecordReader reader_;
    std::string output_;
    std::unique_ptr<Request> request_;
    bool closeWhenSent_ = false;
    bool peerGone_ = false;
};

void Slot::HandleRecord(const Record& record) {
    const auto type = static_cast<RecordType>(record.type);
    if (record.requestId == 0) {
        if (type == RecordType::kGetValues) {
            if (auto asked = ParseNameValuePairs(record.content)) {
                output_ += GetValuesResult(*asked, {1, 1});
            }
        } else {
            AppendUnknownType(output_, record.type);
        }
        return;
    }
    if (type == RecordType::kBeginRequest) {
        const auto begin = ParseBeginRequest(record.content);
        if (!begin) return;
        if (request_) {
            AppendEndRequest(output_, record.requestId, 0, ProtocolStatus::kCantMultiplex);
            return;
        }
        if (begin->role != static_cast<std::uint16_t>(Role::kResponder)) {
            AppendEndRequest(output_, record.requestId, 0, ProtocolStatus::kUnknownRole);
            if (!begin->keepConnection) closeWhenSent_ = true;
            return;
        }
        request_ = std::make_unique<Request>();
        request_->id = record.requestId;
        request_->keepConnection = begin->keepConnection;
        return;
    }
    if (!request_ || record.requestId != request_->id) return;  // not ours, or already ended
    switch (type) {
        case RecordType::kParams:
            if (request_->started) return;
            if (record.content.empty()) {
                StartChild();
            } else {
                request_->params += record.content;
            }
            return;
        case RecordType::kStdin:
            if (record.content.empty()) {
                request_->inputComplete = true;
            } else if (!request_->inputComplete) {
                request_->pendingInput += record.content;
            }
            return;
        case RecordType::kAbortRequest:
            Kill();
            return;
        default:
            return;
    }
}

void Slot::StartChild() {
    Request& request = *request_;
    request.started = true;
    request.deadline = Clock::now() + std::chrono::seconds(setup_.timeLimitSeconds);
    const auto params = ParseNameValuePairs(request.params);
    const std::vector<std::string> environment = RequestEnvironment(params ? *params : NameValuePairs{});
    int error = EnsureInterpreter() ? interpreter_.Submit(environment, request.streams) : -1;
    if (error != 0 && EnsureInterpreter()) {
        // The warm interpreter was gone (killed from outside): one more try with a new one.
        interpreter_.Stop();
        error = EnsureInterpreter() ? interpreter_.Submit(environment, request.streams) : -1;
    }
    if (error != 0) {
        AppendStream(output_, RecordType::kStderr, request.id, "kavrelrun: cannot hand the request to the interpreter\n");
        request.streams = {};
        request.statusKnown = true;  // ends at once with the status of an interpreter gone
    }
}

void Slot::Kill() {
    if (!request_ || !request_->started || request_->statusKnown || request_->killed) return;
    request_->killed = true;
    static const char kKill[] = "kill\n";
    interpreter_.Control().WriteSome(kKill, sizeof kKill - 1);
    request_->deadline = Clock::now() + kGraceAfterKill;
}

void Slot::FinishIfDone() {
    if (!request_ || !request_->started) return;
    Request& request = *request_;
    const bool streamsDone = !request.streams.output.IsOpen() && !request.streams.error.IsOpen();
    if (!(streamsDone && request.statusKnown)) return;
    const RequestEnd end = DescribeEnd(request.waitStatus, request.timedOut, setup_.timeLimitSeconds);
    if (!end.logLine.empty()) AppendStream(output_, RecordType::kStderr, request.id, end.logLine);
    AppendRecord(output_, RecordType::kStdout, request.id, {});
    AppendRecord(output_, RecordType::kStderr, request.id, {});
    AppendEndRequest(output_, request.id, end.appStatus, ProtocolStatus::kRequestComplete);
    if (!request.keepConnection) closeWhenSent_ = true;
    request_.reset();
}

void Slot::ServeConnection(os::Channel& connection) {
    connection_ = &connection;
    reader_ = RecordReader();
    output_.clear();
    request_.reset();
    closeWhenSent_ = false;
    peerGone_ = false;
    while (!(closeWhenSent_ && output_.empty()) && !(peerGone_ && !request_)) Pump();
    if (request_ && request_->started && !request_->statusKnown) interpreter_.Stop();
    request_.reset();
    connection_ = nullptr;
}

// One wait and what follows from it.
void Slot::Pump() {
    FinishIfDone();
    char buffer[kChunk];
    Request* request = request_.get();
    const bool running = request && request->started;
    const bool underHigh = output_.size() < kOutputHigh;
    std::vector<os::Readiness> wait;
    wait.push_back({connection_, !peerGone_ && !closeWhenSent_ && (!request || request->pendingInput.size() < kInputHigh),
                    !peerGone_ && !output_.empty()});
    if (running) {
        wait.push_back({&request->streams.input, false, !request->pendingInput.empty()});
        wait.push_back({&request->streams.output, underHigh || peerGone_, false});
        wait.push_back({&request->streams.error, underHigh || peerGone_, false});
        wait.push_back({&interpreter_.Control(), !request->statusKnown, false});
    }
    int timeout = -1;
    if (running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request->deadline - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()) + 1);
    }
    os::WaitForChannels(wait, timeout);

    if (wait[0].writable) {
        const auto io = connection_->WriteSome(output_.data(), output_.size());
        output_.erase(0, io.count);
        if (io.ended || io.error) {
            peerGone_ = true;
            output_.clear();
            Kill();
        }
    }
    if (wait[0].readable) {
        const auto io = connection_->ReadSome(buffer, sizeof buffer);
        if (io.count) {
            reader_.Feed(std::string_view(buffer, io.count));
            while (auto record = reader_.Next()) HandleRecord(*record);
            if (reader_.Broken()) {
                peerGone_ = true;
                output_.clear();
                Kill();
            }
        } else if (io.ended || io.error) {
            // The server gave up on the request (its client went away): end the child.
            peerGone_ = true;
            output_.clear();
            Kill();
        }
    }
    // A request that began in this round is waited on from the next one.
    request = request_.get();
    if (running && request) {
        if (wait[1].writable && request->streams.input.IsOpen()) {
            const auto io = request->streams.input.WriteSome(request->pendingInput.data(), request->pendingInput.size());
            request->pendingInput.erase(0, io.count);
            if (io.ended || io.error) {  // the script stopped reading: the rest is not for it
                request->streams.input.Close();
                request->pendingInput.clear();
            }
        }
        if (request->inputComplete && request->pendingInput.empty()) request->streams.input.Close();
        if (!request->streams.input.IsOpen()) request->pendingInput.clear();
        const RecordType kinds[] = {RecordType::kStdout, RecordType::kStderr};
        os::Channel* streams[] = {&request->streams.output, &request->streams.error};
        for (int i = 0; i < 2; ++i) {
            if (!wait[2 + i].readable) continue;
            const auto io = streams[i]->ReadSome(buffer, sizeof buffer);
            if (io.count) {
                if (!peerGone_) AppendStream(output_, kinds[i], request->id, std::string_view(buffer, io.count));
            } else if (io.ended || io.error) {
                streams[i]->Close();
            }
        }
        if (wait[4].readable) {
            const auto io = interpreter_.Control().ReadSome(buffer, sizeof buffer);
            if (io.count) {
                request->control.append(buffer, io.count);
                const auto end = request->control.find('\n');
                if (end != std::string::npos) {
                    const std::string line = request->control.substr(0, end);
                    request->statusKnown = true;
                    if (line.rfind("status ", 0) == 0) request->waitStatus = std::atoi(line.c_str() + 7);
                }
            } else if (io.ended || io.error) {
                request->statusKnown = true;  // the interpreter is gone; a new one serves the next request
                interpreter_.Stop();
            }
        }
        if (Clock::now() >= request->deadline && !request->statusKnown) {
            if (!request->killed) {
                request->timedOut = true;
                Kill();
            } else {
                // The kill did not end the streams in time: the request ends without them.
                request->streams = {};
                request->statusKnown = true;
                interpreter_.Stop();
            }
        } else if (request->statusKnown && Clock::now() >= request->deadline) {
            request->streams = {};
        }
        if (request->statusKnown && peerGone_) request->streams = {};  // no one to send the rest to
        FinishIfDone();
    }
}

std::optional<std::string> FindInterpreter(const std::string& directory) {
    const launcher::SearchRules rules = launcher::PosixRules(os::MaxPathLength());
    std::optional<std::string> found;
    launcher::SearchInterpreter(rules, os::EnvironmentVariable("PATH"), [&](const std::string& candidate) {
        os::WarmInterpreter probe;
        // The first candidate is relative to the installation folder, as in CGI mode.
        const std::string path = candidate[0] == '/' ? candidate : directory + "/" + candidate;
        const int error = probe.Start(path, "exit 0", directory);
        if (error == 0) {
            found = path;
            return launcher::Verdict::kStop;
        }
        return rules.isMissingProgram(error) || error == EACCES ? launcher::Verdict::kNotFoundGoOn
                                                                : launcher::Verdict::kStop;
    });
    return found;
}

}  // namespace

int Serve(const Options& options) {
    os::IgnoreBrokenPipes();
    os::StreamListener listener;
    int error = 0;
    std::string where;
    if (const auto* unix = std::get_if<ListenUnix>(&options.listen)) {
        where = "unix:" + unix->path;
        error = listener.ListenUnix(unix->path);
    } else if (const auto* loopback = std::get_if<ListenLoopback>(&options.listen)) {
        where = "127.0.0.1:" + std::to_string(loopback->port);
        error = listener.ListenLoopback(loopback->port);
    } else {
        where = "descriptor 0";
        error = listener.AdoptStandardInput();
    }
    if (error != 0) {
        Report("kavrelrun: cannot listen on " + where + ": " + os::ErrorText(error) + "\n");
        return 2;
    }
    Setup setup;
    setup.directory = options.directory ? *options.directory : os::CurrentDirectory();
    const auto interpreter = FindInterpreter(setup.directory);
    if (!interpreter) {
        Report("kavrelrun: no perl in " + setup.directory + " or on PATH\n");
        return 1;
    }
    setup.interpreter = *interpreter;
    setup.poolSize = options.poolSize;
    setup.timeLimitSeconds = options.timeLimitSeconds;

    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < setup.poolSize; ++i) {
        slots.push_back(std::make_unique<Slot>(setup));
        if (!slots.back()->EnsureInterpreter()) return 1;
    }
    for (auto& slot : slots) threads.emplace_back([&listener, &slot] { slot->Run(listener); });
    for (auto& thread : threads) thread.join();
    return 0;
}

}  // namespace kavrel::fastcgi
