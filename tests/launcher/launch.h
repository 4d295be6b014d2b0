// Starts a program as a web server starts a CGI program: a given environment (the whole of it),
// working directory, arguments and request body, with standard output and error collected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kavrel::test {

// The folder of the running test program, where the built programs lie too.
std::filesystem::path ProgramDir();
// A built program of this tree by target name, with the platform's suffix.
std::filesystem::path BuiltProgram(const std::string& name);

struct Launch {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // after the program name
    std::vector<std::string> environment;  // NAME=value entries: all the program gets
    std::filesystem::path directory;
    std::string input;                     // the bytes on its standard input
    // Hands the program one more inheritable handle and names it in STANDIN_MARKER.
    bool withMarker = false;
    // Windows: starts the program inside a job of the starter's own.
    bool inOuterJob = false;
    // POSIX: runs the program as an ordinary user, as a web server runs CGI programs: started by
    // root, as the user "nobody" (with no supplementary groups), so that access rights count.
    bool unprivileged = false;
};

struct Outcome {
    bool exited = false;   // false: ended by a signal (POSIX) or did not end in time
    std::uint32_t status = 0;  // exit status, or the signal
    std::string output;
    std::string errors;
    bool markerUsed = false;  // the program used the marker handle
};

// A started program. Ending the object kills the program if it still runs.
class Running {
public:
    explicit Running(const Launch& launch);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    unsigned long pid() const;
    // Waits up to a minute for the end.
    Outcome Wait();
    void Kill();

    struct State;

private:
    std::unique_ptr<State> state_;
};

inline Outcome RunToEnd(const Launch& launch) { return Running(launch).Wait(); }

// Whether the process with that id still runs (Windows: also after its end, until its handle
// is closed by whoever holds one; the check uses the process's exit).
bool ProcessRuns(unsigned long pid);
// Waits up to `seconds` for the process to end.
bool ProcessEnds(unsigned long pid, int seconds);
void KillProcess(unsigned long pid);

}  // namespace kavrel::test
