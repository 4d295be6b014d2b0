// The FastCGI mode on Windows: an interpreter started ahead of the request it will serve, with
// pipes for its three standard streams, in a job of its own so that ending it ends whatever it
// started. It serves exactly one request. The job kills on close: however the server ends (a
// kill from outside included), the system ends its interpreters with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kavrel::os {

class PrestartedInterpreter {
public:
    PrestartedInterpreter();
    ~PrestartedInterpreter();  // ends it when it still runs
    PrestartedInterpreter(const PrestartedInterpreter&) = delete;
    PrestartedInterpreter& operator=(const PrestartedInterpreter&) = delete;

    // Starts the program at path with this command line in directory. 0, or the system's error.
    [[nodiscard]] int Start(const std::string& path, const std::string& commandLine, const std::string& directory);
    // Blocking writes to its standard input; CloseInput gives it the end of input.
    [[nodiscard]] int WriteInput(const char* data, std::size_t size);
    void CloseInput();
    // Blocking reads of its standard output and standard error (one thread each); got is 0 at
    // the end of the stream.
    [[nodiscard]] int ReadOutput(char* buffer, std::size_t size, std::size_t& got);
    [[nodiscard]] int ReadError(char* buffer, std::size_t size, std::size_t& got);
    // Its exit code once it has ended within timeoutMs; nullopt when it still runs.
    std::optional<std::uint32_t> Wait(std::uint32_t timeoutMs);
    // Ends it and everything it started.
    void Kill();
    // Ends every interpreter of this process and what each started; for a server about to end
    // from another thread than the one that owns them.
    static void KillAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kavrel::os
