// The result of a step that either succeeds or says why it could not be done: what the host's
// checks and writes return, in place of a string that is empty on success.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace kavrel::host {

// A Problem holds the reason, for the user, or nothing. A function that returns one must be
// looked at: the class is [[nodiscard]], so dropping one is a warning (an error under -Werror).
class [[nodiscard]] Problem {
public:
    // No problem: the step was done.
    Problem() = default;
    // Implicit, so that a function says `return "why";`. An empty reason is no problem: the same
    // text checks built by appending keep working.
    Problem(std::string reason) : reason_(std::move(reason)) {}
    Problem(const char* reason) : reason_(reason) {}

    // True when there is a problem.
    explicit operator bool() const { return !reason_.empty(); }
    // Why, for a message; empty when there is no problem.
    const std::string& Reason() const { return reason_; }
    // The reason as text, for a caller that keeps it with other messages.
    operator const std::string&() const { return reason_; }

    friend bool operator==(const Problem& problem, std::string_view reason) { return problem.reason_ == reason; }
    friend bool operator!=(const Problem& problem, std::string_view reason) { return problem.reason_ != reason; }
    friend std::ostream& operator<<(std::ostream& out, const Problem& problem) {
        return out << (problem ? problem.reason_ : std::string("no problem"));
    }

private:
    std::string reason_;
};

}  // namespace kavrel::host
