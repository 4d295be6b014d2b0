// Running another program to its end and reading what it said: the web servers' own tools
// (enabling a configuration, testing it). POSIX only: Windows' IIS has no such tools here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kavrel::os {

struct CommandResult {
    int error = 0;        // why it could not be run (errno); then the rest is unset
    int exitStatus = 0;   // its exit status, or 128 + the signal that ended it
    std::string output;   // its standard output and error together, as they came
};

// Runs the program at argv[0] (an absolute path: no search) with argv, this process's
// environment plus (or over) the given variables, standard input from /dev/null, and waits for
// it to end. Its output is kept up to a limit; the rest is read and dropped.
[[nodiscard]] CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace kavrel::os
