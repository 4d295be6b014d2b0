#include "os/win32/prestarted_interpreter.h"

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

// PROC_THREAD_ATTRIBUTE_JOB_LIST (Windows 10 and later), which the toolchain's headers lack.
const DWORD_PTR kJobListAttribute = ProcThreadAttributeValue(13, FALSE, TRUE, FALSE);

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

struct ChildHandles {
    HANDLE input, output, error;
};

// Starts the program suspended with the three handles as its standard streams and only those
// inherited; in job when one is given (the system may refuse that: an error then). 0, or the
// system's error.
DWORD CreateSuspended(const std::string& path, const std::string& commandLine, const std::string& directory,
                      const ChildHandles& handles, HANDLE job, PROCESS_INFORMATION& started) {
    const DWORD count = job ? 2 : 1;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    std::string attributeBuffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, count, 0, &size)) return ::GetLastError();
    HANDLE inherited[] = {handles.input, handles.output, handles.error};
    HANDLE jobs[] = {job};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr) ||
        (job && !::UpdateProcThreadAttribute(attributes, 0, kJobListAttribute, jobs, sizeof jobs, nullptr, nullptr))) {
        const DWORD error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        return error;
    }
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input;
    startup.StartupInfo.hStdOutput = handles.output;
    startup.StartupInfo.hStdError = handles.error;
    startup.lpAttributeList = attributes;
    std::string line = commandLine;
    const BOOL ok = ::CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                     directory.c_str(), &startup.StartupInfo, &started);
    const DWORD error = ok ? 0 : ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    return error;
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
    // Its job, made first: where the system can, the interpreter is born in it, so that no
    // moment passes in which this process could end and leave it outside, suspended for ever.
    // Elsewhere it is put there while still suspended.
    UniqueHandle job(::CreateJobObjectA(nullptr, nullptr));
    // A job the system will not make kill-on-close is still used: KillAll and Kill end it.
    if (job) static_cast<void>(MakeKillOnClose(job.get()));
    const ChildHandles handles{childInput.get(), childOutput.get(), childError.get()};
    PROCESS_INFORMATION started{};
    const bool bornInJob = job && CreateSuspended(path, commandLine, directory, handles, job.get(), started) == 0;
    if (!bornInJob) {
        if (DWORD error = CreateSuspended(path, commandLine, directory, handles, nullptr, started)) {
            return static_cast<int>(error);
        }
    }
    state_->process.reset(started.hProcess);
    UniqueHandle thread(started.hThread);
    // Nothing it starts escapes a kill, and none of it outlives this process.
    if (job && !bornInJob && !::AssignProcessToJobObject(job.get(), state_->process.get())) job.reset();
    state_->job = std::move(job);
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
