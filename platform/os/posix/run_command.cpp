/*
 * Runs a program to its end and returns its exit status with the start of its output. Standard
 * output and standard error share one pipe, which is read until end of data before the child is
 * reaped. A failure to start or to wait comes back as an errno value in the result.
 */
#include "os/posix/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/posix/unique_fd.h"

extern char** environ;

namespace kavrel::os {

namespace {

constexpr std::size_t kKeptOutput = 64 * 1024;

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// An inherited entry is dropped when an extra one has the same name. The comparison includes the
// "=": an extra LANG removes "LANG=de" but keeps "LANGUAGE=de".
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings, so the vector must outlive them and stay unchanged; the
// closing null marks the end for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    CommandResult result;
    if (argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    // The pipe ends close at exec, but the copies made by dup2 at 1 and 2 stay open in the
    // program.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), writing.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), writing.get(), 2);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> variablePointers = Pointers(variables);
    pid_t child = -1;
    // The path is used as given, without a PATH search, and the error is the return value, not
    // errno.
    int spawned = ::posix_spawn(&child, argv[0].c_str(), actions.get(), nullptr, argumentPointers.data(),
                                variablePointers.data());
    // While this process holds a write end, the read loop below would never see end of data.
    writing.reset();
    if (spawned != 0) {
        result.error = spawned;
        return result;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Past the limit the output is still read but dropped, or the child would block on a full
        // pipe. With 65000 bytes kept, room is 536, so a read of 4096 adds 536 and later ones
        // nothing.
        std::size_t room = kKeptOutput - std::min(kKeptOutput, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = errno;
            return result;
        }
    }
    // Death by a signal is told the way shells do: SIGKILL, 9, gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace kavrel::os
