/*
 * Tests the possible ends in order of precedence: the time limit, a lost interpreter, a signal,
 * then the exit code.
 */
#include "request_end.h"

namespace kavrel::fastcgi {

RequestEnd DescribeEnd(std::optional<int> waitStatus, bool timedOut, unsigned timeLimitSeconds) {
    // Comes first because a child ended at the limit may have a wait status too, which would hide
    // the reason.
    if (timedOut) {
        return {255, "kavrelrun: KavrelB.pl ran past the time limit of " + std::to_string(timeLimitSeconds) +
                         " s and was ended\n"};
    }
    if (!waitStatus) return {255, "kavrelrun: the interpreter ended before KavrelB.pl did\n"};
    // The mask drops bit 0x80, the core dump flag: a status of 139 gives signal 11, reported as
    // 128 + 11.
    const int signal = *waitStatus & 0x7f;
    if (signal != 0) {
        return {128u + static_cast<unsigned>(signal),
                "kavrelrun: KavrelB.pl was ended by signal " + std::to_string(signal) + "\n"};
    }
    const unsigned code = static_cast<unsigned>(*waitStatus >> 8) & 0xff;
    if (code == 0) return {0, {}};
    return {code, "kavrelrun: KavrelB.pl exited with status " + std::to_string(code) + "\n"};
}

}  // namespace kavrel::fastcgi
