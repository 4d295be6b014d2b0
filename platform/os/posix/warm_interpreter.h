// The FastCGI mode's warm interpreter: one Perl process per pool slot, started once with a
// program of the launcher's, that forks a fresh child for each request it is handed. The
// request's three standard streams go to it as descriptors over a Unix socket (its control
// channel), with the request's environment; it answers on the same channel with the child's
// wait status once the child has ended.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "os/posix/channel.h"

namespace kavrel::os {

// Notes the signal mask and SIGPIPE's disposition as this process was started, for the
// interpreters it starts later; call before changing either.
void RememberSignalsAtStart();

// 0 when the file at path can be opened for reading, else the system's error code: what perl
// would meet opening it as its main script.
[[nodiscard]] int OpenForReadingError(const std::string& path);

class WarmInterpreter {
public:
    WarmInterpreter() = default;
    ~WarmInterpreter();
    WarmInterpreter(const WarmInterpreter&) = delete;
    WarmInterpreter& operator=(const WarmInterpreter&) = delete;

    // Starts the interpreter at path in directory on the main script `script`, with program
    // run at the start of its compilation (a BEGIN block ahead of the script's first line), this
    // process's environment and standard error, the signal dispositions and mask this process
    // started with, and descriptor 3 its end of the control channel. The program finds in
    // KAVREL_WARM_CONSTANTS the system call numbers of prctl, dup3 and pidfd_open (0
    // where there are none) and the values of O_CLOEXEC and EINTR. 0 when it started, else the system's error code
    // (ENOENT and the like: no program there).
    [[nodiscard]] int Start(const std::string& path, const std::string& program, const std::string& script,
              const std::string& directory);
    // False once the process has ended (it is reaped then) or was never started.
    bool Running();
    // Ends the process and reaps it.
    void Stop();

    // Our ends of one request's standard streams.
    struct RequestStreams {
        Channel input;   // the request body goes in here
        Channel output;
        Channel error;
    };
    // Hands the interpreter one request: its environment as NAME=VALUE strings and the other
    // ends of three new pipes. 0, or the system's error code.
    [[nodiscard]] int Submit(const std::vector<std::string>& environment, RequestStreams& ours);
    // Where the interpreter's answers come in (read them non-blocking).
    Channel& Control() { return control_; }

private:
    pid_t pid_ = -1;
    Channel control_;
};

}  // namespace kavrel::os
