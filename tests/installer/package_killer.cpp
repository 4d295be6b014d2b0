// Ends a package while its child runs, as Task Manager's "End task" or a closed session does.
//   package_killer CHILD COMMAND-LINE
// starts COMMAND-LINE, waits (at most 120 s) for a process of the image CHILD that the started one
// started, holds that child (suspends its threads, so that it cannot finish meanwhile), ends the
// started process with TerminateProcess and then waits (at most 60 s) for the child to end.
// Prints "the child ended" (exit 0), "the child still runs" (exit 1; it is then ended too), or why
// it could not do so (exit 2).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

bool SameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// The first child of parent whose image is image, or 0.
DWORD FindChild(DWORD parent, const std::string& image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && found == 0; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        char path[MAX_PATH * 2];
        DWORD size = sizeof path;
        if (QueryFullProcessImageNameA(process, 0, path, &size) && SameName(path, image)) found = entry.th32ProcessID;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

int SuspendThreadsOf(DWORD process) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int suspended = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        if (SuspendThread(thread) != DWORD(-1)) ++suspended;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return suspended;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::puts("usage: package_killer CHILD COMMAND-LINE");
        return 2;
    }
    std::string image = argv[1];
    std::string commandLine = argv[2];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        std::printf("cannot start %s: error %lu\n", commandLine.c_str(), GetLastError());
        return 2;
    }
    CloseHandle(started.hThread);
    DWORD child = 0;
    for (DWORD waited = 0; child == 0; waited += 5) {
        if (WaitForSingleObject(started.hProcess, 5) == WAIT_OBJECT_0) {
            std::printf("the package ended before it started %s\n", image.c_str());
            return 2;
        }
        if (waited > 120000) {
            std::printf("%s was not started within 120 s\n", image.c_str());
            TerminateProcess(started.hProcess, 9);
            return 2;
        }
        child = FindChild(started.dwProcessId, image);
    }
    HANDLE held = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, child);
    if (held == nullptr || SuspendThreadsOf(child) == 0 || WaitForSingleObject(held, 0) == WAIT_OBJECT_0) {
        std::printf("%s ended before it could be held\n", image.c_str());
        TerminateProcess(started.hProcess, 9);
        return 2;
    }
    TerminateProcess(started.hProcess, 9);
    WaitForSingleObject(started.hProcess, INFINITE);
    if (WaitForSingleObject(held, 60000) == WAIT_OBJECT_0) {
        std::puts("the child ended");
        return 0;
    }
    std::puts("the child still runs");
    TerminateProcess(held, 9);
    WaitForSingleObject(held, 60000);
    return 1;
}
