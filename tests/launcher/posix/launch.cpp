#include "launcher/launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {

namespace {

constexpr int kMarkerFd = 9;

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::filesystem::path ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::filesystem::path BuiltProgram(const std::string& name) { return ProgramDir() / name; }

struct Running::State {
    TempDir streams;
    // The program as an ordinary user runs it: a copy in a folder that user can reach, since the
    // build tree may lie under a private folder (a clone in a home of mode 0700).
    std::unique_ptr<TempDir> reachable;
    pid_t pid = -1;
    int markerRead = -1;
    bool reaped = false;
    int waitStatus = 0;
};

Running::Running(const Launch& launch) : state_(std::make_unique<State>()) {
    State& s = *state_;
    WriteFile(s.streams / "in", launch.input);
    std::string in = s.streams / "in", out = s.streams / "out", err = s.streams / "err";
    std::string program = launch.program.string(), directory = launch.directory.string();
    const bool dropRoot = launch.unprivileged && geteuid() == 0;
    if (dropRoot) {
        s.reachable = std::make_unique<TempDir>();
        std::filesystem::permissions(s.reachable->path(), std::filesystem::perms::owner_all |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::group_exec |
                                                              std::filesystem::perms::others_read |
                                                              std::filesystem::perms::others_exec);
        const std::filesystem::path copy = s.reachable->path() / launch.program.filename();
        std::filesystem::copy_file(launch.program, copy);
        program = copy.string();
    }

    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = launch.environment;
    int marker[2] = {-1, -1};
    if (launch.withMarker) {
        if (pipe2(marker, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        environment.push_back("STANDIN_MARKER=" + std::to_string(kMarkerFd));
    }
    std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
    uid_t user = 0;
    gid_t group = 0;
    if (dropRoot) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody to run as");
        user = nobody->pw_uid;
        group = nobody->pw_gid;
    }

    s.pid = fork();
    if (s.pid < 0) throw std::runtime_error("fork");
    if (s.pid == 0) {
        // Only async-signal-safe calls from here on.
        int inFd = open(in.c_str(), O_RDONLY);
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(121);
        if (marker[1] >= 0 && dup2(marker[1], kMarkerFd) < 0) _exit(122);
        if (chdir(directory.c_str()) != 0) _exit(123);
        if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) _exit(125);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(124);
    }
    if (launch.withMarker) {
        close(marker[1]);
        s.markerRead = marker[0];
    }
}

Running::~Running() {
    Kill();
    if (state_->markerRead >= 0) close(state_->markerRead);
}

unsigned long Running::pid() const { return static_cast<unsigned long>(state_->pid); }

void Running::Kill() {
    if (state_->reaped || state_->pid <= 0) return;
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, &state_->waitStatus, 0);
    state_->reaped = true;
}

Outcome Running::Wait() {
    Outcome outcome;
    State& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!s.reaped && std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(s.pid, &s.waitStatus, WNOHANG);
        if (done == s.pid) {
            s.reaped = true;
            if (WIFEXITED(s.waitStatus)) {
                outcome.exited = true;
                outcome.status = static_cast<std::uint32_t>(WEXITSTATUS(s.waitStatus));
            } else if (WIFSIGNALED(s.waitStatus)) {
                outcome.status = static_cast<std::uint32_t>(WTERMSIG(s.waitStatus));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Kill();
    outcome.output = ReadFile(s.streams / "out");
    outcome.errors = ReadFile(s.streams / "err");
    if (s.markerRead >= 0) {
        char byte = 0;
        fcntl(s.markerRead, F_SETFL, O_NONBLOCK);
        outcome.markerUsed = read(s.markerRead, &byte, 1) == 1;
    }
    return outcome;
}

bool ProcessRuns(unsigned long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

bool ProcessEnds(unsigned long pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (!ProcessRuns(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void KillProcess(unsigned long pid) { kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace kavrel::test
