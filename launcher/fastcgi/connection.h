// One FastCGI connection as a pure state machine: the bytes a web server sends go in, the records
// to send back and the request to run come out. The record rules (GET_VALUES, one request at a
// time, the responder role only, the limits on what a client may make this process hold) are
// here once, for the POSIX and the Windows server alike; the servers only move bytes and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace kavrel::fastcgi {

using Clock = std::chrono::steady_clock;

struct ConnectionLimits {
    std::size_t maxParamsBytes = 1024 * 1024;  // a request's PARAMS content, all records together
    // Past this much unread request body, or unsent output, the connection is not read on
    // until the script or the client catches up.
    std::size_t inputHigh = 1024 * 1024;
    std::size_t outputHigh = 1024 * 1024;
    std::chrono::seconds readTimeout{30};  // to complete a request's params
    std::chrono::seconds idleTimeout{60};  // between two requests on a kept connection
};

// A request whose params have all arrived: what a pool slot needs to run it.
struct ReadyRequest {
    std::uint16_t id = 0;
    std::vector<std::string> environment;  // NAME=VALUE
};

class Connection {
public:
    enum class Phase {
        kAwaitingRequest,  // nothing begun: a new connection, or one kept after a request
        kReadingParams,    // begun, params not complete
        kReady,            // params complete, waiting to be taken by a slot
        kRunning,          // taken; its end is up to the slot
        kClosing,          // send what is left, then close
        kRefused,          // close now: Refusal() says why
    };

    Connection(ConnectionLimits limits, Capacity capacity, Clock::time_point now);

    // Takes bytes the peer sent (any slicing). Does nothing once refused or closing.
    void Feed(std::string_view bytes, Clock::time_point now);

    Phase CurrentPhase() const { return phase_; }
    // The log line of a connection refused (a record that is not FastCGI, malformed or
    // oversized params, a read time-out); empty otherwise.
    const std::string& Refusal() const { return refusal_; }

    // Whether the peer should be read now: false while too much input or output is held.
    bool WantsInput() const;
    // When the connection has waited too long for its peer, if it is waiting for its peer at all.
    std::optional<Clock::time_point> Deadline() const;
    // Refuses the connection if its deadline has passed.
    void CheckDeadline(Clock::time_point now);

    // Bytes to send; the server takes what it could send with Sent().
    const std::string& Output() const { return output_; }
    void Sent(std::size_t count) { output_.erase(0, count); }
    // True when the connection should close once Output() is empty.
    bool ClosesWhenSent() const { return phase_ == Phase::kClosing; }

    // The request, once: from kReady to kRunning.
    std::optional<ReadyRequest> TakeRequest();

    // While kReady or kRunning: the body received so far, for the script's standard input.
    std::string& PendingInput() { return input_; }
    bool InputComplete() const { return inputComplete_; }
    // The web server asked to end the running request (ABORT_REQUEST).
    bool AbortRequested() const { return aborted_; }

    // The running request's output and its end. EndRequest writes the log line (if any) on
    // stderr, ends both streams and the request, and keeps the connection or closes it as the
    // web server asked.
    void SendStdout(std::string_view data);
    void SendStderr(std::string_view data);
    void EndRequest(std::uint32_t appStatus, std::string_view logLine, Clock::time_point now);

    // The peer is gone: nothing more is sent. The server frees what the connection held.
    void PeerGone();

private:
    void HandleRecord(const Record& record, Clock::time_point now);
    void HandleParams(std::string_view content);
    void Refuse(std::string line);
    void Await(Clock::time_point now);

    ConnectionLimits limits_;
    Capacity capacity_;
    RecordReader reader_;
    Phase phase_ = Phase::kAwaitingRequest;
    Clock::time_point phaseSince_;
    bool kept_ = false;  // a request has ended on this connection already: idle, not new
    std::string refusal_;
    std::string output_;

    std::uint16_t requestId_ = 0;
    bool keepConnection_ = false;
    std::size_t paramsBytes_ = 0;
    std::string params_;  // the PARAMS content so far, every record checked
    std::string input_;
    bool inputComplete_ = false;
    bool aborted_ = false;
};

}  // namespace kavrel::fastcgi
