#include "os/process.h"

#include <windows.h>

#include "os/fault_injection.h"

namespace kavrel::os {

int StartDetached(const std::string& commandLine) {
    if (int error = InjectedFailure(OsCall::Start)) return error <= 31 ? error : kStartOutOfResources;
    return static_cast<int>(::WinExec(commandLine.c_str(), SW_SHOWMINNOACTIVE));
}

}  // namespace kavrel::os
