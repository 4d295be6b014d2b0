// The killed installation in a child process: Windows has no fork, so the test program starts
// itself again, and the variables below tell the new process to be the child. It learns only the
// kill point and the run folder; the rest it recomputes from the folder as the parent would.
#include "crash_child.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "os/fault_plan.h"

namespace kavrel::test {
namespace {

constexpr wchar_t kCrashAtVariable[] = L"KAVREL_CRASH_AT";
constexpr wchar_t kRunFolderVariable[] = L"KAVREL_CRASH_RUN_FOLDER";

std::wstring Variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

// Runs in the child before any test (a global environment is set up once every static object of
// the program exists, which the installation needs), so the child never runs the test itself.
class KilledInstallationChild : public ::testing::Environment {
public:
    void SetUp() override {
        std::wstring at = Variable(kCrashAtVariable);
        if (at.empty()) return;
        RunKilledInstallation(std::filesystem::path(Variable(kRunFolderVariable)), std::stoul(at));
    }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new KilledInstallationChild);

struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

}  // namespace

bool ChildKilledAt(const std::filesystem::path& runFolder, unsigned n) {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            std::fprintf(stderr, "GetModuleFileNameW failed: %lu\n", ::GetLastError());
            return false;
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The child inherits the variables; the parent drops them again at once, so that no later
    // child of its own (the installation starts none) could take itself for a killed one.
    ::SetEnvironmentVariableW(kCrashAtVariable, std::to_wstring(n).c_str());
    ::SetEnvironmentVariableW(kRunFolderVariable, runFolder.wstring().c_str());

    // gtest's banner of every child would bury the parent's output; errors still show.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle nul{::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr)};
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.handle;
    startup.hStdOutput = nul.handle;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetHandleInformation(startup.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION started{};
    std::fflush(nullptr);
    // Wine under heavy load fails a start with 1359 (internal error) now and then: ours to retry.
    BOOL created = FALSE;
    DWORD createError = 0;
    for (int attempt = 0; attempt < 4 && !created; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        created = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &started);
        createError = ::GetLastError();
        if (!created && createError != 1359) break;
    }
    ::SetEnvironmentVariableW(kCrashAtVariable, nullptr);
    ::SetEnvironmentVariableW(kRunFolderVariable, nullptr);
    if (!created) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", createError);
        return false;
    }
    OwnedHandle process{started.hProcess};
    OwnedHandle thread{started.hThread};
    if (::WaitForSingleObject(process.handle, 300000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the child killed at call %u did not end within 300 s\n", n);
        ::TerminateProcess(process.handle, 1);
        return false;
    }
    DWORD status = 0;
    if (!::GetExitCodeProcess(process.handle, &status)) {
        std::fprintf(stderr, "GetExitCodeProcess failed: %lu\n", ::GetLastError());
        return false;
    }
    return status == static_cast<DWORD>(os::fault::kCrashStatus);
}

}  // namespace kavrel::test
