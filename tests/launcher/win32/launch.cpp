#include "launcher/launch.h"

#include <windows.h>

#include <stdexcept>

#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

Handle InheritableFile(const std::string& path, bool forWriting) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle file(CreateFileA(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == nullptr) throw std::runtime_error("cannot open " + path);
    return file;
}

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
    std::string block;
    for (const auto& entry : entries) block += entry + '\0';
    block += '\0';
    if (entries.empty()) block += '\0';
    return block;
}

}  // namespace

std::filesystem::path ProgramDir() {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::filesystem::path(std::string(path, n)).parent_path();
}

std::filesystem::path BuiltProgram(const std::string& name) { return ProgramDir() / (name + ".exe"); }

struct Running::State {
    TempDir streams;
    Handle process;
    Handle marker;
    Handle job;
    unsigned long pid = 0;
};

Running::Running(const Launch& launch) : state_(std::make_unique<State>()) {
    State& s = *state_;
    WriteFile(s.streams / "in", launch.input);
    Handle in = InheritableFile(s.streams / "in", false);
    Handle out = InheritableFile(s.streams / "out", true);
    Handle err = InheritableFile(s.streams / "err", true);

    std::vector<std::string> environment = launch.environment;
    if (launch.withMarker) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        s.marker = Handle(CreateEventA(&inheritable, TRUE, FALSE, nullptr));
        environment.push_back("STANDIN_MARKER=" + std::to_string(reinterpret_cast<std::uintptr_t>(s.marker.get())));
    }
    std::string block = EnvironmentBlock(environment);

    std::string commandLine = "\"" + launch.program.string() + "\"";
    for (const auto& argument : launch.arguments) commandLine += " " + argument;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION child{};
    const DWORD flags = launch.inOuterJob ? CREATE_SUSPENDED : 0;
    // Wine under heavy load has failed a start with 1359 (internal error) once; that is ours to retry.
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessA(launch.program.string().c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                           block.data(), launch.directory.string().c_str(), &startup, &child)) {
            break;
        }
        if (GetLastError() != 1359 || attempt == 3) {
            throw std::runtime_error("cannot start " + launch.program.string() + ": error " +
                                     std::to_string(GetLastError()));
        }
        Sleep(100);
    }
    Handle thread(child.hThread);
    s.process = Handle(child.hProcess);
    s.pid = child.dwProcessId;
    if (launch.inOuterJob) {
        s.job = Handle(CreateJobObjectA(nullptr, nullptr));
        if (!AssignProcessToJobObject(s.job.get(), s.process.get())) {
            throw std::runtime_error("cannot put the program in a job: error " + std::to_string(GetLastError()));
        }
        ResumeThread(thread.get());
    }
}

Running::~Running() { Kill(); }

unsigned long Running::pid() const { return state_->pid; }

void Running::Kill() {
    if (state_->process.get() != nullptr && WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(state_->process.get(), 0xDEAD);
        WaitForSingleObject(state_->process.get(), 10000);
    }
}

Outcome Running::Wait() {
    Outcome outcome;
    if (WaitForSingleObject(state_->process.get(), 60000) == WAIT_OBJECT_0) {
        DWORD status = 0;
        GetExitCodeProcess(state_->process.get(), &status);
        outcome.exited = true;
        outcome.status = status;
    } else {
        Kill();
    }
    outcome.output = ReadFile(state_->streams / "out");
    outcome.errors = ReadFile(state_->streams / "err");
    outcome.markerUsed = state_->marker.get() != nullptr && WaitForSingleObject(state_->marker.get(), 0) == WAIT_OBJECT_0;
    return outcome;
}

bool ProcessRuns(unsigned long pid) { return !ProcessEnds(pid, 0); }

bool ProcessEnds(unsigned long pid, int seconds) {
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process.get() == nullptr) return true;
    return WaitForSingleObject(process.get(), static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
}

void KillProcess(unsigned long pid) {
    Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process.get() == nullptr) return;
    TerminateProcess(process.get(), 0xDEAD);
    WaitForSingleObject(process.get(), 10000);
}

}  // namespace kavrel::test
