// The FastCGI mode's warm interpreter: one Perl process per pool slot, started once with a
// script of the launcher's, that forks a fresh child for each request it is handed. The
// request's three standard streams go to it as descriptors over a Unix socket (its control
// channel), with the request's environment; it answers on the same channel with the child's
// wait status once the child has ended.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "os/channel.h"

namespace kavrel::os {

class WarmInterpreter {
public:
    WarmInterpreter() = default;
    ~WarmInterpreter();
    WarmInterpreter(const WarmInterpreter&) = delete;
    WarmInterpreter& operator=(const WarmInterpreter&) = delete;

    // Starts the interpreter at path as `perl -e script` in directory, with this process's
    // environment and standard error, descriptor 3 its end of the control channel. 0 when it
    // started, else the system's error code (ENOENT and the like: no program there).
    int Start(const std::string& path, const std::string& script, const std::string& directory);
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
    int Submit(const std::vector<std::string>& environment, RequestStreams& ours);
    // Where the interpreter's answers come in (read them non-blocking).
    Channel& Control() { return control_; }

private:
    pid_t pid_ = -1;
    Channel control_;
};

}  // namespace kavrel::os
