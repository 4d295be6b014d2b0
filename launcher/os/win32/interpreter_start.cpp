#include "os/interpreter_start.h"

#include <windows.h>

#include "interpreter_command.h"
#include "os/win32/console_breaks.h"
#include "os/win32/kill_on_close_job.h"
#include "os/win32/unique_handle.h"

namespace kavrel::launcher::os {

SearchRules InterpreterSearchRules() { return kWindowsRules; }

struct InterpreterStart::State {
    std::optional<KillOnCloseJob> job;  // made before the first start, so that the child is born in it
    UniqueHandle process;
    UniqueHandle thread;
};

InterpreterStart::InterpreterStart() : state_(std::make_unique<State>()) {}
InterpreterStart::~InterpreterStart() = default;

namespace {

Verdict Failed(DWORD error) {
    return IsWindowsNotFoundError(error) ? Verdict::kNotFoundGoOn : Verdict::kStop;
}

}  // namespace

Verdict InterpreterStart::Try(const std::string& candidate) {
    if (Started()) return Verdict::kStop;
    if (::GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return Failed(::GetLastError());

    if (!state_->job) {
        state_->job = KillOnCloseJob::ForThisProcess();
        IgnoreConsoleBreaks();
    }
    std::string commandLine = InterpreterCommandLine(kWindowsRules.programName);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessA(candidate.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &child)) {
        return Failed(::GetLastError());
    }
    state_->process.reset(child.hProcess);
    state_->thread.reset(child.hThread);
    return Verdict::kStop;
}

bool InterpreterStart::Started() const { return static_cast<bool>(state_->process); }

std::uint32_t InterpreterStart::Wait() {
    if (::WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return static_cast<DWORD>(-1);  // still running: the job ends it with the launcher
    }
    DWORD status = 0;
    if (!::GetExitCodeProcess(state_->process.get(), &status)) status = static_cast<DWORD>(-1);
    if (state_->job && *state_->job) state_->job->StopKillingOnClose();
    state_->thread.reset();
    state_->process.reset();
    return status;
}

}  // namespace kavrel::launcher::os
