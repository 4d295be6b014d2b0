#include "os/win32/console_breaks.h"

#include <windows.h>

namespace kavrel::os {

namespace {

BOOL WINAPI IgnoreBreak(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

void IgnoreConsoleBreaks() { ::SetConsoleCtrlHandler(IgnoreBreak, TRUE); }

}  // namespace kavrel::os
