#include "os/process.h"

#include <windows.h>

namespace kavrel::os {

int StartDetached(const std::string& commandLine) {
    return static_cast<int>(::WinExec(commandLine.c_str(), SW_SHOWMINNOACTIVE));
}

}  // namespace kavrel::os
