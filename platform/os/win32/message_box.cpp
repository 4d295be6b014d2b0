#include "os/message_box.h"

#include <windows.h>

#include "os/fault_injection.h"

namespace kavrel::os {

int ShowWarning(const std::string& caption, const std::string& text) {
    if (InjectedFailure(OsCall::MessageBox) != 0) return 0;
    int pressed = ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    // Windows reports a box that could not be shown as 0; Wine, headless, as -1.
    return pressed > 0 ? pressed : 0;
}

}  // namespace kavrel::os
