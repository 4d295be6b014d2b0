// A program started with this process's environment, working directory and standard streams,
// and waited for without time limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kavrel::os {

class WaitedChild {
public:
    WaitedChild();
    ~WaitedChild();
    WaitedChild(const WaitedChild&) = delete;
    WaitedChild& operator=(const WaitedChild&) = delete;

    // Starts the program at path with this command line: the program's name and one argument,
    // separated by a blank, none of them quoted. 0 when it started, otherwise the system's error
    // code. On POSIX the calling process becomes the program, so this returns only on failure.
    // On Windows the program is born in a job that ends it when this process is ended from
    // outside, and Ctrl-C and Ctrl-Break are left to it.
    [[nodiscard]] int Start(const std::string& path, const std::string& commandLine);
    bool Started() const;
    // The started program's exit status, once it has ended.
    std::uint32_t Wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kavrel::os
