#include "os/prestarted_interpreter.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "os/fault_injection.h"
#include "os/win32/kill_on_close_job.h"
#include "os/win32/unique_handle.h"

namespace kavrel::os {

struct PrestartedInterpreter::State {
    UniqueHandle process;
    UniqueHandle job;
    UniqueHandle input, output, error;
};

namespace {

// The jobs of the interpreters that exist, for KillAll.
std::mutex liveJobsLock;
std::set<HANDLE>& LiveJobs() {
    static std::set<HANDLE> jobs;
    return jobs;
}

// A pipe whose one end is inherited by the child: ours is not.
bool ChildPipe(UniqueHandle& ours, UniqueHandle& theirs, bool theyRead) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
    UniqueHandle readEnd(read), writeEnd(write);
    UniqueHandle& mine = theyRead ? writeEnd : readEnd;
    if (!::SetHandleInformation(mine.get(), HANDLE_FLAG_INHERIT, 0)) return false;
    ours = std::move(mine);
    theirs = std::move(theyRead ? readEnd : writeEnd);
    return true;
}

int ReadFrom(UniqueHandle& pipe, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (int error = InjectedFailure(OsCall::Read)) return error;
    DWORD read = 0;
    if (!::ReadFile(pipe.get(), buffer, static_cast<DWORD>(size), &read, nullptr)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_BROKEN_PIPE ? 0 : static_cast<int>(error);
    }
    got = read;
    return 0;
}

}  // namespace

PrestartedInterpreter::PrestartedInterpreter() : state_(std::make_unique<State>()) {}

PrestartedInterpreter::~PrestartedInterpreter() {
    if (state_->process && !Wait(0)) Kill();
    if (state_->job) {
        std::lock_guard<std::mutex> lock(liveJobsLock);
        LiveJobs().erase(state_->job.get());
    }
}

void PrestartedInterpreter::KillAll() {
    std::lock_guard<std::mutex> lock(liveJobsLock);
    for (HANDLE job : LiveJobs()) ::TerminateJobObject(job, 1);
}

int PrestartedInterpreter::Start(const std::string& path, const std::string& commandLine,
                                 const std::string& directory) {
    if (int error = InjectedFailure(OsCall::Start)) return error;
    UniqueHandle childInput, childOutput, childError;
    if (!ChildPipe(state_->input, childInput, true) || !ChildPipe(state_->output, childOutput, false) ||
        !ChildPipe(state_->error, childError, false)) {
        return static_cast<int>(::GetLastError());
    }
    // Only the three pipe ends are inherited, not whatever else this process holds.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributeBuffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    HANDLE inherited[] = {childInput.get(), childOutput.get(), childError.get()};
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        return static_cast<int>(::GetLastError());
    }
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput.get();
    startup.StartupInfo.hStdOutput = childOutput.get();
    startup.StartupInfo.hStdError = childError.get();
    startup.lpAttributeList = attributes;
    std::string line = commandLine;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                     directory.c_str(), &startup.StartupInfo, &started);
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) return static_cast<int>(error);
    state_->process.reset(started.hProcess);
    UniqueHandle thread(started.hThread);
    // Born suspended in its own job, so that nothing it starts escapes a kill, and none of it
    // outlives this process.
    state_->job.reset(::CreateJobObjectA(nullptr, nullptr));
    if (state_->job) MakeKillOnClose(state_->job.get());  // else KillAll and Kill still end it
    if (state_->job && !::AssignProcessToJobObject(state_->job.get(), state_->process.get())) state_->job.reset();
    if (state_->job) {
        std::lock_guard<std::mutex> lock(liveJobsLock);
        LiveJobs().insert(state_->job.get());
    }
    ::ResumeThread(thread.get());
    return 0;
}

int PrestartedInterpreter::WriteInput(const char* data, std::size_t size) {
    if (int error = InjectedFailure(OsCall::Write)) return error;
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(state_->input.get(), data, static_cast<DWORD>(size), &written, nullptr)) {
            return static_cast<int>(::GetLastError());
        }
        data += written;
        size -= written;
    }
    return 0;
}

void PrestartedInterpreter::CloseInput() { state_->input.reset(); }

int PrestartedInterpreter::ReadOutput(char* buffer, std::size_t size, std::size_t& got) {
    return ReadFrom(state_->output, buffer, size, got);
}

int PrestartedInterpreter::ReadError(char* buffer, std::size_t size, std::size_t& got) {
    return ReadFrom(state_->error, buffer, size, got);
}

std::optional<std::uint32_t> PrestartedInterpreter::Wait(std::uint32_t timeoutMs) {
    if (::WaitForSingleObject(state_->process.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process.get(), &code);
    return code;
}

void PrestartedInterpreter::Kill() {
    if (state_->job) ::TerminateJobObject(state_->job.get(), 1);
    ::TerminateProcess(state_->process.get(), 1);
}

}  // namespace kavrel::os
