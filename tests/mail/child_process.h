// Programs started by the mail tests: kavrel-mail run to its end, and the SMTP sink kept running.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "os/posix/unique_fd.h"

namespace kavrel::test {

// The environment of this process with the given variables set (a value of nullptr removes one).
std::vector<std::string> EnvironmentWith(const std::map<std::string, const char*>& changes);

struct Finished {
    int exitStatus = -1;  // -1 when the program did not end normally
    std::string standardError;
};

// Runs program with args (argv[0] is the program) and the environment, and waits for its end.
Finished RunToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment);

// A program that runs while the object lives. Its standard input is a pipe that the object
// holds open, so a program that ends on end of input ends with its owner, however that ends.
class RunningProgram {
public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args);
    ~RunningProgram();  // closes the input, waits a little, then kills
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool HasEnded();

private:
    pid_t pid_ = -1;
    os::UniqueFd input_;
};

}  // namespace kavrel::test
