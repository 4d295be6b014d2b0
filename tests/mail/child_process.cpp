#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kavrel::test {

namespace {

struct Pipe {
    os::UniqueFd read, write;
};

Pipe MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {os::UniqueFd(fds[0]), os::UniqueFd(fds[1])};
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void Dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment,
            const FileActions& actions) {
    auto argv = Pointers(args);
    auto envp = Pointers(environment);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    return pid;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::vector<std::string> EnvironmentWith(const std::map<std::string, const char*>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (changes.count(variable.substr(0, variable.find('='))) == 0) environment.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
        if (value) environment.push_back(name + "=" + value);
    }
    return environment;
}

Finished RunToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment) {
    Pipe errors = MakePipe();
    FileActions actions;
    actions.Dup2(errors.write.get(), STDERR_FILENO);
    const pid_t pid = Spawn(program, args, environment, actions);
    errors.write.reset();

    Finished finished;
    char chunk[4096];
    for (ssize_t n; (n = read(errors.read.get(), chunk, sizeof chunk)) != 0;) {
        if (n > 0) finished.standardError.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    finished.exitStatus = ExitStatus(status);
    return finished;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args) {
    Pipe input = MakePipe();
    FileActions actions;
    actions.Dup2(input.read.get(), STDIN_FILENO);
    pid_ = Spawn(program, args, EnvironmentWith({}), actions);
    input_ = std::move(input.write);
}

bool RunningProgram::HasEnded() {
    if (pid_ < 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

RunningProgram::~RunningProgram() {
    input_.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!HasEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ >= 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace kavrel::test
