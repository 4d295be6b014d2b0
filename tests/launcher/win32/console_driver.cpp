// Starts kavrelrun (argv[1]) on a console of its own, with this program's environment and working
// directory, waits until the stand-in interpreter says it is ready, sends Ctrl-C to the console
// and ends with the launcher's exit status. Test programs run without a console under Wine;
// Ctrl-C needs one.
//   100+ statuses: the driver itself failed (no console, no start, not ready, no end in time).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI KeepDriverAlive(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

bool AwaitFile(const std::string& path, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 20) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* records = std::getenv("STANDIN_RECORD_DIR");
    if (argc < 2 || records == nullptr) return 100;
    FreeConsole();
    if (!AllocConsole()) return 101;
    // A handler routine, not the ignore flag: that one the launcher would inherit.
    SetConsoleCtrlHandler(KeepDriverAlive, TRUE);

    std::string commandLine = "kavrelrun";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher{};
    if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &launcher)) {
        return 102;
    }
    CloseHandle(launcher.hThread);
    int result = 0;
    if (!AwaitFile(std::string(records) + "\\ready", 30000)) {
        result = 103;
    } else if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        result = 104;
    } else if (WaitForSingleObject(launcher.hProcess, 30000) != WAIT_OBJECT_0) {
        result = 105;
    } else {
        DWORD status = 0;
        GetExitCodeProcess(launcher.hProcess, &status);
        result = static_cast<int>(status);
    }
    if (result >= 100 && result <= 105) TerminateProcess(launcher.hProcess, 0xDEAD);
    CloseHandle(launcher.hProcess);
    return result;
}
