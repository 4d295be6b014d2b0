/*
 * Drives the web server's side of one FastCGI connection as a state machine that does no input or
 * output of its own: Feed takes the bytes that arrived, and answers collect in output_. A request
 * goes from awaiting through reading params and ready to running; EndRequest then leads back to
 * awaiting or on to closing, and a refusal ends the connection. One request is held at a time.
 * TakeRequest has to come before SendStdout, SendStderr and EndRequest, which do nothing outside
 * the running phase.
 */
#include "connection.h"

#include "request_environment.h"

namespace kavrel::fastcgi {

Connection::Connection(ConnectionLimits limits, Capacity capacity, Clock::time_point now)
    : limits_(limits), capacity_(capacity), phaseSince_(now) {}

void Connection::Feed(std::string_view bytes, Clock::time_point now) {
    if (phase_ == Phase::kRefused || phase_ == Phase::kClosing) return;
    reader_.Feed(bytes);
    // A record can itself end the connection, so the phase is looked at again before each one;
    // what follows such a record is not handled.
    while (phase_ != Phase::kRefused && phase_ != Phase::kClosing) {
        auto record = reader_.Next();
        if (!record) break;
        HandleRecord(*record, now);
    }
    // Whole records ahead of the broken bytes are handled first, though Refuse then drops any
    // answers they queued. The phase test keeps the log line of an earlier refusal.
    if (reader_.Broken() && phase_ != Phase::kRefused) {
        Refuse("kavrelrun: a connection sent what is not a FastCGI record and was closed\n");
    }
}

void Connection::HandleRecord(const Record& record, Clock::time_point now) {
    const auto type = static_cast<RecordType>(record.type);
    // Id 0 concerns the connection and not a request, so it is answered in whatever phase the
    // request is and changes none of its state.
    if (record.requestId == 0) {
        if (type == RecordType::kGetValues) {
            if (auto asked = ParseNameValuePairs(record.content)) output_ += GetValuesResult(*asked, capacity_);
        } else {
            AppendUnknownType(output_, record.type);
        }
        return;
    }
    const bool inRequest = phase_ == Phase::kReadingParams || phase_ == Phase::kReady || phase_ == Phase::kRunning;
    if (type == RecordType::kBeginRequest) {
        const auto begin = ParseBeginRequest(record.content);
        if (!begin) return;
        if (inRequest) {
            // Another id is turned away while the current request goes on; a repeated begin with
            // the same id is ignored.
            if (record.requestId != requestId_) {
                AppendEndRequest(output_, record.requestId, 0, ProtocolStatus::kCantMultiplex);
            }
            return;
        }
        if (begin->role != static_cast<std::uint16_t>(Role::kResponder)) {
            AppendEndRequest(output_, record.requestId, 0, ProtocolStatus::kUnknownRole);
            // If the connection is to be kept, the phase and its clock stay as they were, and the
            // peer may begin another request.
            if (!begin->keepConnection) {
                phase_ = Phase::kClosing;
                phaseSince_ = now;
            }
            return;
        }
        requestId_ = record.requestId;
        keepConnection_ = begin->keepConnection;
        // A kept connection reuses these fields, so what the last request left is cleared before
        // the new one.
        paramsBytes_ = 0;
        params_.clear();
        input_.clear();
        inputComplete_ = false;
        aborted_ = false;
        phase_ = Phase::kReadingParams;
        phaseSince_ = now;
        return;
    }
    if (!inRequest || record.requestId != requestId_) return;  // not ours, or already ended
    switch (type) {
        case RecordType::kParams:
            if (phase_ != Phase::kReadingParams) return;
            // An empty record ends the params. From here Deadline gives none, so a request that is
            // ready does not expire.
            if (record.content.empty()) {
                phase_ = Phase::kReady;
            } else {
                HandleParams(record.content);
            }
            return;
        case RecordType::kStdin:
            if (record.content.empty()) {
                inputComplete_ = true;
            } else if (!inputComplete_) {
                // The body may arrive before the params are complete or while the request runs.
                // Nothing here limits it; WantsInput tells the caller when to stop reading.
                input_ += record.content;
            }
            return;
        case RecordType::kAbortRequest:
            // A running request is only marked: it stays open until EndRequest is called for it.
            if (phase_ == Phase::kRunning) {
                aborted_ = true;
            } else {
                // Nothing runs yet: the request ends here, as the web server asked.
                phase_ = Phase::kRunning;
                // EndRequest acts only in the running phase, hence the change of phase just before
                // it.
                EndRequest(0, {}, now);
            }
            return;
        default:
            return;
    }
}

void Connection::HandleParams(std::string_view content) {
    paramsBytes_ += content.size();
    // Counted before anything is stored, so params_ stays within the limit; a total of exactly the
    // limit passes.
    if (paramsBytes_ > limits_.maxParamsBytes) {
        Refuse("kavrelrun: a request's params passed the limit of " + std::to_string(limits_.maxParamsBytes) +
               " bytes (--max-params); its connection was closed and nothing ran\n");
        return;
    }
    // Every web server keeps a name-value pair within one record; a pair that runs past its
    // record is a malformed request, not one to piece together.
    if (!ParseNameValuePairs(content)) {
        Refuse("kavrelrun: a request's params held a length that runs past its record; its connection was "
               "closed and nothing ran\n");
        return;
    }
    // Kept as the bytes came (pairs, each record whole): held as pairs, a flood of empty ones
    // would take many times the limit.
    params_.append(content);
}

// An empty line makes the refusal a quiet one. Queued output is dropped too, so the peer gets no
// further records.
void Connection::Refuse(std::string line) {
    refusal_ = std::move(line);
    phase_ = Phase::kRefused;
    output_.clear();
    params_.clear();
    input_.clear();
}

void Connection::Await(Clock::time_point now) {
    phase_ = Phase::kAwaitingRequest;
    phaseSince_ = now;
    // Marks that a request has already ended on this connection: the wait then runs on idleTimeout
    // and expires without a log line.
    kept_ = true;
}

bool Connection::WantsInput() const {
    if (phase_ == Phase::kRefused || phase_ == Phase::kClosing) return false;
    // Either buffer at its high mark stops the reading, so a slow reader on one side holds back
    // the sender on the other.
    return output_.size() < limits_.outputHigh && input_.size() < limits_.inputHigh;
}

std::optional<Clock::time_point> Connection::Deadline() const {
    switch (phase_) {
        case Phase::kAwaitingRequest:
            return phaseSince_ + (kept_ ? limits_.idleTimeout : limits_.readTimeout);
        case Phase::kReadingParams:
            // The clock starts at the begin record, and later params do not move it, so sending
            // them in small pieces gains no time.
            return phaseSince_ + limits_.readTimeout;
        case Phase::kClosing:
            return phaseSince_ + limits_.idleTimeout;  // a peer that does not take its last records
        default:
            return std::nullopt;
    }
}

void Connection::CheckDeadline(Clock::time_point now) {
    const auto deadline = Deadline();
    if (!deadline || now < *deadline) return;
    if (phase_ == Phase::kAwaitingRequest && kept_) {
        Refuse({});  // an idle kept connection closes quietly: web servers keep them on purpose
    } else if (phase_ == Phase::kClosing) {
        Refuse({});
    } else {
        Refuse("kavrelrun: a connection did not complete a request's params within " +
               std::to_string(limits_.readTimeout.count()) + " s (--read-timeout) and was closed\n");
    }
}

std::optional<ReadyRequest> Connection::TakeRequest() {
    if (phase_ != Phase::kReady) return std::nullopt;
    // Leaving the ready phase hands the request out once; a second call gets nullopt.
    phase_ = Phase::kRunning;
    ReadyRequest request{requestId_, RequestEnvironment(ParseNameValuePairs(params_).value_or(NameValuePairs{}))};
    params_.clear();
    // clear() alone may keep the memory, which would then be held for as long as the request runs.
    params_.shrink_to_fit();
    return request;
}

void Connection::SendStdout(std::string_view data) {
    if (phase_ == Phase::kRunning) AppendStream(output_, RecordType::kStdout, requestId_, data);
}

void Connection::SendStderr(std::string_view data) {
    if (phase_ == Phase::kRunning) AppendStream(output_, RecordType::kStderr, requestId_, data);
}

void Connection::EndRequest(std::uint32_t appStatus, std::string_view logLine, Clock::time_point now) {
    if (phase_ != Phase::kRunning) return;
    // The log line has to precede the empty records below, which close both streams; the end
    // record comes last.
    if (!logLine.empty()) AppendStream(output_, RecordType::kStderr, requestId_, logLine);
    AppendRecord(output_, RecordType::kStdout, requestId_, {});
    AppendRecord(output_, RecordType::kStderr, requestId_, {});
    AppendEndRequest(output_, requestId_, appStatus, ProtocolStatus::kRequestComplete);
    input_.clear();
    input_.shrink_to_fit();
    inputComplete_ = false;
    aborted_ = false;
    if (keepConnection_) {
        Await(now);
    } else {
        phase_ = Phase::kClosing;
        phaseSince_ = now;
    }
}

void Connection::PeerGone() { Refuse({}); }

}  // namespace kavrel::fastcgi
