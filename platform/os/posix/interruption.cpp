/*
 * While a guard lives, the three interrupting signals only leave their number in a shared
 * variable, which the program must poll through InterruptionRequested to stop at a point of its
 * own choosing.
 */
#include "os/interruption.h"

#include <signal.h>

#include <csignal>

namespace kavrel::os {
namespace {

volatile std::sig_atomic_t requested = 0;

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
// One slot per entry of kInterrupting, shared by all guards, so only one guard may live at a time.
struct sigaction saved[sizeof kInterrupting / sizeof *kInterrupting];

// A plain store is all that is done here, since a handler may interrupt any code; a later signal
// overwrites an earlier one.
void Request(int signal) { requested = signal; }

}  // namespace

InterruptionGuard::InterruptionGuard() {
    struct sigaction action {};
    action.sa_handler = Request;
    ::sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read at the password prompt returns, so the prompt can end.
    action.sa_flags = 0;
    std::size_t n = 0;
    for (int signal : kInterrupting) ::sigaction(signal, &action, &saved[n++]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (int signal : kIgnored) ::sigaction(signal, &ignore, nullptr);
}

InterruptionGuard::~InterruptionGuard() {
    std::size_t n = 0;
    for (int signal : kInterrupting) ::sigaction(signal, &saved[n++], nullptr);
}

std::string InterruptionRequested() {
    switch (requested) {
        case 0: return {};
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
    }
    return "signal " + std::to_string(requested);
}

}  // namespace kavrel::os
