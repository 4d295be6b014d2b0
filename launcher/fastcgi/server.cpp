// The FastCGI mode on POSIX. One thread reads every connection until a request's params have
// all arrived (so a client that sends half a request, or nothing, holds only its socket); then
// a free pool slot takes the connection and its request, hands the request to its warm
// interpreter and moves the streams until the request ends, and gives the connection back.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "interpreter_search.h"
#include "os/posix/channel.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/posix/service_identity.h"
#include "os/posix/socket_activation.h"
#include "os/posix/stream_listener.h"
#include "os/posix/warm_interpreter.h"
#include "protocol.h"
#include "request_end.h"
#include "warm_program.h"

namespace kavrel::fastcgi {
namespace {

constexpr const char* kScript = "KavrelB.pl";
constexpr std::size_t kChunk = 64 * 1024;
// After a kill, how long the request's streams may stay open (a descendant that escaped the
// kill) before the request is ended without them.
constexpr auto kGraceAfterKill = std::chrono::seconds(5);
// Out of descriptors: how long the listener rests before it accepts again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

void Report(const std::string& text) { std::fputs(text.c_str(), stderr); }

int MillisecondsUntil(std::optional<Clock::time_point> when) {
    if (!when) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 24 * 3600 * 1000));
}

struct Setup {
    std::string interpreter;
    std::string directory;
    unsigned poolSize = 1;
    unsigned timeLimitSeconds = 0;
    ConnectionLimits limits;
    std::string warmProgram;
};

// A connection and what has been read of it.
struct Held {
    os::Channel channel;
    Connection state;
};

class Slot;

// Where the slots give connections back to the reading thread, and wake it.
class Returns {
public:
    int Open() { return os::MakePipe(wake_, wakeEnd_); }
    os::Channel& Wake() { return wake_; }

    // A slot is free again, with the connection it still holds (or none).
    void Give(Slot* slot, std::unique_ptr<Held> held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            returned_.push_back({slot, std::move(held)});
        }
        static const char kByte = 'r';
        wakeEnd_.WriteSome(&kByte, 1);  // a full pipe is already a wake-up
    }

    struct Returned {
        Slot* slot;
        std::unique_ptr<Held> held;
    };
    std::vector<Returned> Take() {
        char drain[256];
        while (wake_.ReadSome(drain, sizeof drain).count > 0) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(returned_, {});
    }

private:
    os::Channel wake_, wakeEnd_;
    std::mutex mutex_;
    std::vector<Returned> returned_;
};

// One request in progress in a slot.
struct Request {
    os::WarmInterpreter::RequestStreams streams;
    std::string control;  // the interpreter's answer so far
    std::optional<int> waitStatus;
    bool statusKnown = false;
    bool killed = false;
    bool timedOut = false;
    bool peerGone = false;
    Clock::time_point deadline;
};

class Slot {
public:
    Slot(const Setup& setup, Returns& returns) : setup_(setup), returns_(returns) {}

    bool EnsureInterpreter() {
        if (interpreter_.Running()) return true;
        if (int error = interpreter_.Start(setup_.interpreter, setup_.warmProgram, kScript, setup_.directory)) {
            Report("kavrelrun: cannot start " + setup_.interpreter + ": " + os::ErrorText(error) + "\n");
            return false;
        }
        return true;
    }

    // From the reading thread: the connection whose request this slot runs next.
    void Take(std::unique_ptr<Held> held) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::move(held);
        ready_.notify_one();
    }

    void Run() {
        for (;;) {
            std::unique_ptr<Held> held;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return next_ != nullptr; });
                held = std::move(next_);
            }
            Serve(*held);
            // The end goes out from here, on the request's own path, and a connection that ends
            // with it is closed here: the reading thread gets back only what still needs it.
            SendWhatFits(*held);
            const auto phase = held->state.CurrentPhase();
            if (phase == Connection::Phase::kRefused ||
                (phase == Connection::Phase::kClosing && held->state.Output().empty())) {
                held.reset();
            }
            returns_.Give(this, std::move(held));
        }
    }

private:
    void Serve(Held& held);
    void SendWhatFits(Held& held);
    void Start(Held& held, Request& request);
    bool ExplainMissingScript(Held& held, Request& request);
    void Kill(Request& request);
    void Pump(Held& held, Request& request);

    const Setup& setup_;
    Returns& returns_;
    os::WarmInterpreter interpreter_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::unique_ptr<Held> next_;
};

void Slot::Start(Held& held, Request& request) {
    const std::optional<ReadyRequest> ready = held.state.TakeRequest();
    request.deadline = Clock::now() + std::chrono::seconds(setup_.timeLimitSeconds);
    int error = EnsureInterpreter() ? interpreter_.Submit(ready->environment, request.streams) : -1;
    if (error != 0 && EnsureInterpreter()) {
        // The warm interpreter was gone (killed from outside): one more try with a new one.
        interpreter_.Stop();
        error = EnsureInterpreter() ? interpreter_.Submit(ready->environment, request.streams) : -1;
    }
    if (error == 0) return;
    request.streams = {};
    request.statusKnown = true;
    if (!ExplainMissingScript(held, request)) {
        held.state.SendStderr("kavrelrun: cannot hand the request to the interpreter\n");
    }
}

// A warm interpreter ends at once, before it can take a request, when perl cannot open
// KavrelB.pl: the request then ends as perl itself ends so.
bool Slot::ExplainMissingScript(Held& held, Request& request) {
    const int unreadable = os::OpenForReadingError(setup_.directory + "/" + kScript);
    if (unreadable == 0) return false;
    held.state.SendStderr("Can't open perl script \"" + std::string(kScript) + "\": " + os::ErrorText(unreadable) + "\n");
    request.waitStatus = 2 << 8;
    return true;
}

void Slot::SendWhatFits(Held& held) {
    while (!held.state.Output().empty()) {
        const auto io = held.channel.WriteSome(held.state.Output().data(), held.state.Output().size());
        held.state.Sent(io.count);
        if (io.ended || io.error) held.state.PeerGone();
        if (io.count == 0) return;
    }
}

void Slot::Kill(Request& request) {
    if (request.statusKnown || request.killed) return;
    request.killed = true;
    static const char kKill[] = "kill\n";
    interpreter_.Control().WriteSome(kKill, sizeof kKill - 1);
    request.deadline = Clock::now() + kGraceAfterKill;
}

void Slot::Serve(Held& held) {
    Request request;
    Start(held, request);
    for (;;) {
        const bool streamsDone = !request.streams.output.IsOpen() && !request.streams.error.IsOpen();
        if (streamsDone && request.statusKnown) break;
        Pump(held, request);
    }
    if (request.peerGone) return;
    const RequestEnd end = DescribeEnd(request.waitStatus, request.timedOut, setup_.timeLimitSeconds);
    held.state.EndRequest(end.appStatus, end.logLine, Clock::now());
}

// One wait and what follows from it.
void Slot::Pump(Held& held, Request& request) {
    Connection& state = held.state;
    char buffer[kChunk];
    std::string& input = state.PendingInput();
    const bool outputRoom = state.Output().size() < setup_.limits.outputHigh || request.peerGone;
    std::vector<os::Readiness> wait;
    wait.push_back({&held.channel, !request.peerGone && state.WantsInput(), !request.peerGone && !state.Output().empty(),
                    !request.peerGone});
    wait.push_back({&request.streams.input, false, !input.empty()});
    wait.push_back({&request.streams.output, outputRoom, false});
    wait.push_back({&request.streams.error, outputRoom, false});
    wait.push_back({&interpreter_.Control(), !request.statusKnown, false});
    os::WaitForChannels(wait, MillisecondsUntil(request.deadline));

    auto peerGone = [&] {
        request.peerGone = true;
        state.PeerGone();
        Kill(request);
    };
    if (wait[0].writable) {
        const auto io = held.channel.WriteSome(state.Output().data(), state.Output().size());
        state.Sent(io.count);
        if (io.ended || io.error) peerGone();
    }
    if (wait[0].readable && !request.peerGone) {
        const auto io = held.channel.ReadSome(buffer, sizeof buffer);
        if (io.count) {
            state.Feed(std::string_view(buffer, io.count), Clock::now());
            if (state.CurrentPhase() == Connection::Phase::kRefused) {
                Report(state.Refusal());
                peerGone();
            } else if (state.AbortRequested()) {
                Kill(request);
            }
        } else if (io.ended || io.error) {
            peerGone();  // the web server gave up on the request (its client went away)
        }
    }
    if (wait[1].writable && request.streams.input.IsOpen()) {
        const auto io = request.streams.input.WriteSome(input.data(), input.size());
        input.erase(0, io.count);
        if (io.ended || io.error) {  // the script stopped reading: the rest is not for it
            request.streams.input.Close();
            input.clear();
        }
    }
    if (state.InputComplete() && input.empty()) request.streams.input.Close();
    if (!request.streams.input.IsOpen()) input.clear();
    os::Channel* streams[] = {&request.streams.output, &request.streams.error};
    for (int i = 0; i < 2; ++i) {
        if (!wait[2 + i].readable) continue;
        const auto io = streams[i]->ReadSome(buffer, sizeof buffer);
        if (io.count) {
            const std::string_view data(buffer, io.count);
            if (!request.peerGone) i == 0 ? state.SendStdout(data) : state.SendStderr(data);
        } else if (io.ended || io.error) {
            streams[i]->Close();
        }
    }
    if (wait[4].readable) {
        const auto io = interpreter_.Control().ReadSome(buffer, sizeof buffer);
        if (io.count) {
            request.control.append(buffer, io.count);
            const auto end = request.control.find('\n');
            if (end != std::string::npos) {
                const std::string line = request.control.substr(0, end);
                request.statusKnown = true;
                if (line.rfind("status ", 0) == 0) request.waitStatus = std::atoi(line.c_str() + 7);
            }
        } else if (io.ended || io.error) {
            request.statusKnown = true;  // the interpreter is gone; a new one serves the next request
            interpreter_.Stop();
            if (!request.peerGone) ExplainMissingScript(held, request);
        }
    }
    const bool pastDeadline = Clock::now() >= request.deadline;
    if (pastDeadline && !request.statusKnown) {
        if (!request.killed) {
            request.timedOut = true;
            Kill(request);
        } else {
            // The kill did not end the request in time: it ends without it.
            request.streams = {};
            request.statusKnown = true;
            interpreter_.Stop();
        }
    } else if (request.statusKnown && (pastDeadline || request.peerGone)) {
        request.streams = {};  // a descendant holds them past the limit, or no one takes the rest
    }
}

// The reading thread: accepts, reads every connection no slot holds, and hands out requests.
class Intake {
public:
    Intake(const Setup& setup, os::StreamListener& listener, std::vector<std::unique_ptr<Slot>>& slots,
           Returns& returns)
        : setup_(setup), listener_(listener), returns_(returns) {
        for (auto& slot : slots) idle_.push_back(slot.get());
    }

    void Run() {
        for (;;) Round();
    }

private:
    void Round();
    void Accept();
    void Dispatch();
    void Move(std::uint64_t id, Held& held, bool readable, bool writable);

    const Setup& setup_;
    os::StreamListener& listener_;
    Returns& returns_;
    std::vector<Slot*> idle_;
    std::map<std::uint64_t, std::unique_ptr<Held>> held_;  // every connection no slot holds
    std::deque<std::uint64_t> waiting_;                     // ready requests, first come first run
    std::uint64_t nextId_ = 1;
    std::optional<Clock::time_point> acceptPausedUntil_;
};

void Intake::Round() {
    std::vector<os::Readiness> wait;
    std::vector<std::uint64_t> ids;
    const bool accepting = !acceptPausedUntil_ || Clock::now() >= *acceptPausedUntil_;
    wait.push_back({&returns_.Wake(), true, false});
    wait.push_back({&listener_.Socket(), accepting, false});
    std::optional<Clock::time_point> next = accepting ? std::nullopt : acceptPausedUntil_;
    for (auto& [id, held] : held_) {
        const Connection& state = held->state;
        wait.push_back({&held->channel, state.WantsInput(), !state.Output().empty(), true});
        ids.push_back(id);
        if (const auto deadline = state.Deadline(); deadline && (!next || *deadline < *next)) next = deadline;
    }
    os::WaitForChannels(wait, MillisecondsUntil(next));

    if (wait[0].readable) {
        for (auto& returned : returns_.Take()) {
            idle_.push_back(returned.slot);
            if (returned.held && returned.held->state.CurrentPhase() != Connection::Phase::kRefused) {
                held_.emplace(nextId_++, std::move(returned.held));
            }
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto found = held_.find(ids[i]);
        if (found != held_.end()) Move(ids[i], *found->second, wait[2 + i].readable, wait[2 + i].writable);
    }
    if (wait[1].readable) Accept();
    Dispatch();
}

void Intake::Move(std::uint64_t id, Held& held, bool readable, bool writable) {
    Connection& state = held.state;
    const auto now = Clock::now();
    if (writable) {
        const auto io = held.channel.WriteSome(state.Output().data(), state.Output().size());
        state.Sent(io.count);
        if (io.ended || io.error) state.PeerGone();
    }
    if (readable && state.CurrentPhase() != Connection::Phase::kRefused) {
        char buffer[kChunk];
        const auto io = held.channel.ReadSome(buffer, sizeof buffer);
        if (io.count) {
            const bool wasReady = state.CurrentPhase() == Connection::Phase::kReady;
            state.Feed(std::string_view(buffer, io.count), now);
            if (!wasReady && state.CurrentPhase() == Connection::Phase::kReady) waiting_.push_back(id);
        } else if (io.ended || io.error) {
            state.PeerGone();  // whatever it held, it holds no more
        }
    }
    state.CheckDeadline(now);
    const auto phase = state.CurrentPhase();
    if (phase == Connection::Phase::kRefused) {
        Report(state.Refusal());
        held_.erase(id);
    } else if (phase == Connection::Phase::kClosing && state.Output().empty()) {
        held_.erase(id);
    }
}

void Intake::Accept() {
    // A burst is taken at once, up to a bound, so that the rest of the round is not starved.
    for (int taken = 0; taken < 64; ++taken) {
        os::Channel connection;
        const int error = listener_.AcceptWaiting(connection);
        if (error == EAGAIN) return;
        if (error != 0) {
            Report("kavrelrun: cannot accept a connection: " + os::ErrorText(error) + "\n");
            acceptPausedUntil_ = Clock::now() + kAcceptPause;
            return;
        }
        acceptPausedUntil_.reset();
        const Capacity capacity{setup_.poolSize, setup_.poolSize};
        const std::uint64_t id = nextId_++;
        auto& held = held_[id] = std::make_unique<Held>(Held{std::move(connection),
                                                             Connection(setup_.limits, capacity, Clock::now())});
        // A web server sends its request as it connects: read it now rather than a round later.
        Move(id, *held, true, false);
    }
}

void Intake::Dispatch() {
    while (!idle_.empty() && !waiting_.empty()) {
        const std::uint64_t id = waiting_.front();
        waiting_.pop_front();
        auto found = held_.find(id);
        if (found == held_.end() || found->second->state.CurrentPhase() != Connection::Phase::kReady) continue;
        Slot* slot = idle_.back();
        idle_.pop_back();
        std::unique_ptr<Held> held = std::move(found->second);
        held_.erase(found);
        slot->Take(std::move(held));
    }
}

std::optional<std::string> FindInterpreter(const std::string& directory) {
    const launcher::SearchRules rules = launcher::PosixRules(os::MaxPathLength());
    std::optional<std::string> found;
    launcher::SearchInterpreter(rules, os::EnvironmentVariable("PATH"), [&](const std::string& candidate) {
        os::WarmInterpreter probe;
        // The first candidate is relative to the installation folder, as in CGI mode.
        const std::string path = candidate[0] == '/' ? candidate : directory + "/" + candidate;
        const int error = probe.Start(path, "exit 0", "/dev/null", directory);
        if (error == 0) {
            found = path;
            return launcher::Verdict::kStop;
        }
        return rules.isMissingProgram(error) || error == EACCES ? launcher::Verdict::kNotFoundGoOn
                                                                : launcher::Verdict::kStop;
    });
    return found;
}

// Serves on the one socket a service manager passed (a socket unit's), taken as it is: the unit
// owns its address, mode and group.
std::optional<int> ListenOnPassed(const Options& options, const os::PassedSockets& passed,
                                  os::StreamListener& listener) {
    if (!std::holds_alternative<ListenOnStandardInput>(options.listen)) {
        Report("kavrelrun: --listen is not taken with a socket from the service manager (LISTEN_FDS is set): the "
               "socket unit says where it listens\n");
        return 2;
    }
    if (os::PassedSocketCount(passed.count) != 1u) {
        Report("kavrelrun: the service manager passed LISTEN_FDS=" + passed.count +
               " sockets; the FastCGI mode serves on exactly one (one ListenStream= in the socket unit)\n");
        return 2;
    }
    if (int error = os::AdoptPassedSocket(listener)) {
        const std::string why = error == EBADF        ? "it is not open"
                                : error == ENOTSOCK   ? "it is not a socket"
                                : error == EPROTOTYPE ? "it is not a stream socket"
                                : error == EINVAL     ? "it is not listening"
                                                      : os::ErrorText(error);
        Report("kavrelrun: descriptor " + std::to_string(os::kFirstPassedDescriptor) +
               " from the service manager (LISTEN_FDS) is not a listening stream socket: " + why + "\n");
        return 2;
    }
    return std::nullopt;
}

// Listens where the options say; an error line and exit status 2 when it cannot.
std::optional<int> Listen(const Options& options, os::StreamListener& listener) {
    const os::PassedSockets passed = os::TakePassedSockets();
    if (passed.forThisProcess) return ListenOnPassed(options, passed, listener);
    int error = 0;
    std::string where;
    if (const auto* unix = std::get_if<ListenUnix>(&options.listen)) {
        where = "unix:" + unix->path;
        std::optional<unsigned> group;
        if (options.socketGroup) {
            group = os::FindGroup(*options.socketGroup);
            if (!group) {
                Report("kavrelrun: --socket-group " + *options.socketGroup + ": no such group in /etc/group\n");
                return 2;
            }
        }
        error = listener.ListenUnix(unix->path, group);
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
    return std::nullopt;
}

// Root runs no request: a run as root becomes the --user it names before any interpreter.
std::optional<int> DropPrivileges(const Options& options) {
    if (!options.user) {
        if (!os::RunningAsRoot()) return std::nullopt;
        Report("kavrelrun: the FastCGI mode does not run requests as root: name the user they run as with "
               "--user USER (for instance --user www-data)\n");
        return 2;
    }
    const auto user = os::FindUser(*options.user);
    if (!user) {
        Report("kavrelrun: --user " + *options.user + ": no such user in /etc/passwd\n");
        return 2;
    }
    if (!os::RunningAsRoot()) {
        if (os::IsThisProcessUser(*user)) return std::nullopt;
        Report("kavrelrun: --user " + *options.user + " needs the mode to be started as root\n");
        return 2;
    }
    if (int error = os::BecomeUser(*user)) {
        Report("kavrelrun: cannot become " + user->name + ": " + os::ErrorText(error) + "\n");
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int Serve(const Options& options) {
    os::RememberSignalsAtStart();
    os::IgnoreBrokenPipes();
    os::StreamListener listener;
    if (auto failed = Listen(options, listener)) return *failed;
    if (auto failed = DropPrivileges(options)) return *failed;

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
    setup.warmProgram = WarmProgramText(options.compileAhead);
    setup.limits.maxParamsBytes = options.maxParamsBytes;
    setup.limits.readTimeout = std::chrono::seconds(options.readTimeoutSeconds);
    setup.limits.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);

    Returns returns;
    if (int error = returns.Open()) {
        Report("kavrelrun: cannot make a pipe: " + os::ErrorText(error) + "\n");
        return 1;
    }
    std::vector<std::unique_ptr<Slot>> slots;
    for (unsigned i = 0; i < setup.poolSize; ++i) {
        slots.push_back(std::make_unique<Slot>(setup, returns));
        if (!slots.back()->EnsureInterpreter()) return 1;
    }
    std::vector<std::thread> threads;
    for (auto& slot : slots) threads.emplace_back([&slot] { slot->Run(); });
    Intake(setup, listener, slots, returns).Run();
    for (auto& thread : threads) thread.join();
    return 0;
}

}  // namespace kavrel::fastcgi
