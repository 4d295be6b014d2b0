// The FastCGI mode on Windows: the web server (IIS's FastCGI module) hands over a listening
// named pipe as standard input and sends one request at a time. The record rules are the
// Connection's, as on POSIX; this file moves bytes and time. Each request is served by an
// interpreter started ahead of it (prestart_bootstrap.h), which serves that request alone: its
// environment goes to the interpreter's standard input as soon as its params are complete, and
// its body follows as it comes, as fast as the script reads it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "interpreter_search.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/win32/fastcgi_pipe.h"
#include "os/file_system.h"
#include "os/win32/prestarted_interpreter.h"
#include "prestart_bootstrap.h"
#include "protocol.h"
#include "request_end.h"
#include "rules/path_text.h"
#include "server.h"

namespace kavrel::fastcgi {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The most of the body handed to the thread that writes it to the interpreter at once.
constexpr std::size_t kInputSlice = 256 * 1024;
// After the interpreter has ended, how long what it started may hold the request's output open
// before it is ended too.
constexpr auto kGraceAfterExit = std::chrono::seconds(5);
constexpr std::uint32_t kForever = os::FastcgiPipe::kNoTimeLimit;

void Report(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::uint32_t MillisecondsUntil(std::optional<Clock::time_point> when) {
    if (!when) return kForever;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*when - Clock::now()).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(left + 1, 0, 24LL * 3600 * 1000));
}

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

struct Setup {
    std::string interpreter;
    std::string commandLine;
    std::string directory;
    unsigned poolSize = 1;
    unsigned timeLimitSeconds = 0;
    ConnectionLimits limits;
};

// A request in its interpreter. One thread writes the body to the interpreter's standard input,
// one reads each of its output streams, one waits for its end (and ends it at the time limit);
// the connection's thread trades with them here, and they wake it when they have news.
class RunningRequest {
public:
    RunningRequest(std::unique_ptr<os::PrestartedInterpreter> interpreter, std::string start,
                   unsigned timeLimitSeconds, std::function<void()> wake)
        : interpreter_(std::move(interpreter)), wake_(std::move(wake)), toScript_(std::move(start)) {
        threads_.emplace_back([this] { Feed(); });
        threads_.emplace_back([this] { Drain(0); });
        threads_.emplace_back([this] { Drain(1); });
        threads_.emplace_back([this, timeLimitSeconds] { Await(timeLimitSeconds); });
    }

    // Ends the interpreter and whatever it started (harmless once it has exited), and the threads.
    ~RunningRequest() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        interpreter_->Kill();
        for (std::thread& thread : threads_) thread.join();
    }

    RunningRequest(const RunningRequest&) = delete;
    RunningRequest& operator=(const RunningRequest&) = delete;

    // Hands the body on to the interpreter and its output to the connection, and ends the
    // interpreter when the web server aborted the request, or when what it started holds its
    // output past the grace after its exit.
    void Trade(Connection& state) {
        bool kill = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            news_ = false;
            std::string& pending = state.PendingInput();
            if (inputClosed_) {
                pending.clear();  // the script reads no more: the rest is not for it
            } else {
                if (toScript_.empty() && !pending.empty()) {
                    const std::size_t slice = std::min(pending.size(), kInputSlice);
                    toScript_.assign(pending, 0, slice);
                    pending.erase(0, slice);
                }
                if (state.InputComplete() && pending.empty()) inputEnd_ = true;
            }
            for (int stream = 0; stream < 2; ++stream) {
                if (fromScript_[stream].empty()) continue;
                if (stream == 0) {
                    state.SendStdout(fromScript_[stream]);
                } else {
                    state.SendStderr(fromScript_[stream]);
                }
                fromScript_[stream].clear();
            }
            if (state.AbortRequested() && !exitCode_ && !aborted_) {
                aborted_ = true;
                kill = true;
            }
            if (exitedAt_ && !StreamsEnded() && !graceKill_ && Clock::now() >= *exitedAt_ + kGraceAfterExit) {
                graceKill_ = true;
                kill = true;
            }
        }
        changed_.notify_all();
        if (kill) interpreter_->Kill();
    }

    // The interpreter has exited and the connection has all of its output.
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exitCode_ && StreamsEnded() && fromScript_[0].empty() && fromScript_[1].empty();
    }

    // When Trade must look again without news: the end of the grace after the exit.
    std::optional<Clock::time_point> Deadline() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!exitedAt_ || graceKill_) return std::nullopt;
        return *exitedAt_ + kGraceAfterExit;
    }

    void WaitForNews(std::optional<Clock::time_point> until) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (until) {
            changed_.wait_until(lock, *until, [this] { return news_; });
        } else {
            changed_.wait(lock, [this] { return news_; });
        }
    }

    RequestEnd End(unsigned timeLimitSeconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint32_t status = exitCode_.value_or(255);
        if (timedOut_) return DescribeEnd(std::nullopt, true, timeLimitSeconds);
        if (aborted_) return {255, "kavrelrun: KavrelB.pl was ended: the web server aborted the request\n"};
        if (status >= 256) return {status, "kavrelrun: KavrelB.pl exited with status " + std::to_string(status) + "\n"};
        return DescribeEnd(static_cast<int>(status) << 8, false, timeLimitSeconds);
    }

private:
    bool StreamsEnded() const { return streamEnded_[0] && streamEnded_[1]; }

    // Under the lock: wakes the connection's thread, wherever it waits.
    void Tell() {
        news_ = true;
        changed_.notify_all();
        wake_();
    }

    void Feed() {
        std::string slice;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !toScript_.empty() || inputEnd_ || stopping_; });
                if (stopping_ || toScript_.empty()) break;
                slice.swap(toScript_);
                Tell();  // room for the next slice
            }
            const int failed = interpreter_->WriteInput(slice.data(), slice.size());
            slice.clear();
            if (failed != 0) break;  // the script stopped reading: the rest is not for it
        }
        interpreter_->CloseInput();
        std::lock_guard<std::mutex> lock(mutex_);
        inputClosed_ = true;
        toScript_.clear();
        Tell();
    }

    void Drain(int stream) {
        char buffer[kChunk];
        for (;;) {
            std::size_t got = 0;
            const int failed = stream == 0 ? interpreter_->ReadOutput(buffer, sizeof buffer, got)
                                           : interpreter_->ReadError(buffer, sizeof buffer, got);
            std::unique_lock<std::mutex> lock(mutex_);
            if (failed != 0 || got == 0) {
                streamEnded_[stream] = true;
                Tell();
                return;
            }
            // One slice waits for the connection at a time: a script that writes faster than
            // the web server reads waits for it.
            changed_.wait(lock, [&] { return fromScript_[stream].empty() || stopping_; });
            if (stopping_) continue;  // read on to the end, so that the script is not held
            fromScript_[stream].assign(buffer, got);
            Tell();
        }
    }

    void Await(unsigned timeLimitSeconds) {
        std::optional<std::uint32_t> code = interpreter_->Wait(timeLimitSeconds * 1000u);
        if (!code) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!aborted_) timedOut_ = true;
            }
            interpreter_->Kill();
            code = interpreter_->Wait(kForever);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        exitCode_ = code.value_or(255);
        exitedAt_ = Clock::now();
        Tell();
    }

    std::unique_ptr<os::PrestartedInterpreter> interpreter_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool news_ = false;
    bool stopping_ = false;
    std::string toScript_;  // the next slice for the interpreter's standard input
    bool inputEnd_ = false;     // the body has all been handed on
    bool inputClosed_ = false;  // the interpreter's standard input is closed
    std::string fromScript_[2];  // output and errors not yet taken by the connection
    bool streamEnded_[2] = {false, false};
    std::optional<std::uint32_t> exitCode_;
    std::optional<Clock::time_point> exitedAt_;
    bool timedOut_ = false;
    bool aborted_ = false;
    bool graceKill_ = false;
    std::vector<std::thread> threads_;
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
            pipe_.Disconnect(ServeConnection());
        }
    }

private:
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

    // Serves the client until the connection ends; returns how long the pipe may wait for the
    // client to take the last records (0: drop them).
    std::uint32_t ServeConnection() {
        Connection state(setup_.limits, Capacity{1, 1}, Clock::now());
        std::unique_ptr<RunningRequest> running;
        bool refill = false;
        char buffer[kChunk];
        for (;;) {
            if (running) {
                running->Trade(state);
                if (running->Ended()) {
                    const RequestEnd end = running->End(setup_.timeLimitSeconds);
                    running.reset();
                    state.EndRequest(end.appStatus, end.logLine, Clock::now());
                    refill = true;
                }
            }
            if (!state.Output().empty()) {
                // A client that takes none of it within --idle-timeout is gone, whatever runs
                // for it: the pipe's writes block, and this thread would wait for it for ever.
                const std::string& output = state.Output();
                const auto by = Earliest(state.Deadline(), Clock::now() + setup_.limits.idleTimeout);
                if (pipe_.Write(output.data(), output.size(), MillisecondsUntil(by)) == 0) {
                    state.Sent(output.size());
                } else {
                    const auto now = Clock::now();
                    state.CheckDeadline(now);  // a client that took nothing in its time
                    if (state.CurrentPhase() != Connection::Phase::kRefused) {
                        if (running && now >= by) {
                            Report("kavrelrun: the web server took none of a request's output for " +
                                   std::to_string(setup_.limits.idleTimeout.count()) +
                                   " s (--idle-timeout); the request was ended and its connection closed\n");
                        }
                        state.PeerGone();
                    }
                }
            }
            switch (state.CurrentPhase()) {
                case Connection::Phase::kRefused:
                    if (!state.Refusal().empty()) Report(state.Refusal());
                    return 0;
                case Connection::Phase::kClosing:
                    return std::max<std::uint32_t>(MillisecondsUntil(state.Deadline()), 1);
                case Connection::Phase::kReady:
                    running = Start(state);
                    continue;
                default:
                    break;
            }
            if (state.WantsInput()) {
                if (refill && !running) {
                    Refill();  // while the client has yet to send the next request
                    refill = false;
                }
                const auto until = Earliest(state.Deadline(), running ? running->Deadline() : std::nullopt);
                const os::FastcgiPipe::Received got = pipe_.Read(buffer, sizeof buffer, MillisecondsUntil(until));
                const auto now = Clock::now();
                if (got.count > 0) {
                    state.Feed(std::string_view(buffer, got.count), now);
                } else if (got.ended || got.error != 0) {
                    state.PeerGone();  // whatever runs for it ends with the request
                }
                state.CheckDeadline(now);
            } else if (running) {
                running->WaitForNews(running->Deadline());  // the script catches up with the body
            } else {
                state.PeerGone();  // neither reads nor runs: nothing can move it on
            }
        }
    }

    // The request whose params are complete, in the interpreter that has waited for it.
    std::unique_ptr<RunningRequest> Start(Connection& state) {
        const std::optional<ReadyRequest> request = state.TakeRequest();
        if (ready_.empty()) Refill();
        if (ready_.empty()) {
            state.SendStderr("kavrelrun: no interpreter to run the request\n");
            state.EndRequest(255, {}, Clock::now());
            return nullptr;
        }
        std::unique_ptr<os::PrestartedInterpreter> interpreter = std::move(ready_.front());
        ready_.pop_front();
        std::string block;
        for (const std::string& entry : request->environment) {
            block += entry;
            block += '\0';
        }
        return std::make_unique<RunningRequest>(std::move(interpreter), std::to_string(block.size()) + "\n" + block,
                                                setup_.timeLimitSeconds, [this] { pipe_.Interrupt(); });
    }

    os::FastcgiPipe& pipe_;
    const Setup& setup_;
    std::deque<std::unique_ptr<os::PrestartedInterpreter>> ready_;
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

// What the POSIX half offers and Windows has no use for: the web server decides where the
// mode listens (the pipe it hands over) and as whom it runs.
std::optional<std::string> RefusedOnWindows(const Options& options) {
    if (!std::holds_alternative<ListenOnStandardInput>(options.listen)) {
        return "on Windows the FastCGI mode listens only on the pipe the web server hands over (no --listen)";
    }
    if (options.socketGroup) return "on Windows the FastCGI mode has no socket of its own to give a group (no --socket-group)";
    if (options.user) {
        return "on Windows the FastCGI mode runs as the account the web server starts it as (no --user; set the "
               "application pool's identity instead)";
    }
    if (options.compileAhead) {
        return "on Windows the FastCGI mode compiles KavrelB.pl's script for each request (no --compile-ahead)";
    }
    return std::nullopt;
}

}  // namespace

int Serve(const Options& options) {
    if (const auto refused = RefusedOnWindows(options)) {
        Report("kavrelrun: " + *refused + "\n");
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
    setup.commandLine = PrestartCommandLine();
    setup.poolSize = options.poolSize;
    setup.timeLimitSeconds = options.timeLimitSeconds;
    setup.limits.maxParamsBytes = options.maxParamsBytes;
    setup.limits.readTimeout = std::chrono::seconds(options.readTimeoutSeconds);
    setup.limits.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);
    Server server(pipe, setup);
    server.Run();
    return 1;
}

}  // namespace kavrel::fastcgi
