#include "os/waited_child.h"

#include <windows.h>

#include <optional>

#include "os/fault_injection.h"
#include "os/win32/console_breaks.h"
#include "os/win32/kill_on_close_job.h"
#include "os/win32/unique_handle.h"

namespace kavrel::os {

struct WaitedChild::State {
    std::optional<KillOnCloseJob> job;  // made before the first start, so that the child is born in it;
                                        // it stops killing when the launcher ends normally
    UniqueHandle process;
    UniqueHandle thread;
};

WaitedChild::WaitedChild() : state_(std::make_unique<State>()) {}
WaitedChild::~WaitedChild() = default;

int WaitedChild::Start(const std::string& path, const std::string& commandLine) {
    if (Started()) return ERROR_ALREADY_EXISTS;
    if (int error = InjectedFailure(OsCall::Stat)) return error;
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());

    if (!state_->job) {
        state_->job.emplace(KillOnCloseJob::ForThisProcess());
        IgnoreConsoleBreaks();
    }
    std::string line = commandLine;  // CreateProcessA may write into it
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (int error = InjectedFailure(OsCall::Start)) return error;
    if (!::CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &child)) {
        return static_cast<int>(::GetLastError());
    }
    state_->process.reset(child.hProcess);
    state_->thread.reset(child.hThread);
    return 0;
}

bool WaitedChild::Started() const { return static_cast<bool>(state_->process); }

std::uint32_t WaitedChild::Wait() {
    DWORD status = static_cast<DWORD>(-1);
    if (InjectedFailure(OsCall::Wait) != 0 || ::WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(state_->process.get(), &status)) {
        status = static_cast<DWORD>(-1);
    }
    state_->thread.reset();
    state_->process.reset();
    return status;
}

}  // namespace kavrel::os
