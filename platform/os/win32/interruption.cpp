#include "os/interruption.h"

#include <windows.h>

namespace kavrel::os {
namespace {

volatile LONG requested = -1;
HANDLE finished = nullptr;  // set when the guard ends, so that a closing console waits for the rollback

BOOL WINAPI Request(DWORD event) {
    ::InterlockedExchange(&requested, static_cast<LONG>(event));
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns (after about 5 s at most): give the run
        // the time to put everything back.
        if (finished != nullptr) ::WaitForSingleObject(finished, 4500);
    }
    return TRUE;
}

}  // namespace

InterruptionGuard::InterruptionGuard() {
    finished = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(Request, TRUE);
}

InterruptionGuard::~InterruptionGuard() {
    ::SetConsoleCtrlHandler(Request, FALSE);
    if (finished != nullptr) ::SetEvent(finished);
}

std::string InterruptionRequested() {
    switch (requested) {
        case -1: return {};
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "the console was closed";
    }
    return "the session ended";
}

}  // namespace kavrel::os
