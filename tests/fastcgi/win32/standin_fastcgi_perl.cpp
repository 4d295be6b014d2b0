// A stand-in for perl.exe in the FastCGI mode's tests under Wine, where there is no Windows
// Perl. Started with the command line of prestart_bootstrap.h (any other: a line on standard
// error and status 64), it does what that bootstrap does (a length line, then the request's
// environment as NAME=VALUE entries ended by NULs) and what a script then would, answering with
// a page that shows what it got:
//   at once: the header, pid, when the process was created (FILETIME), the environment entries,
//     and "reading the body"
//   at the end of its input: "body SIZE HASH" (body_hash.h), then the body itself when it is at
//     most 1 MiB
// It leaves a file ran-PID in its working directory once it has its request, writes a line to
// standard error, and then, by the request's environment: STANDIN_SLEEP set sleeps without end,
// else it exits with STANDIN_EXIT (0 when unset). STANDIN_HOLD_AHEAD in its own environment
// (the server's) makes it hold for ever before it reads anything, as an interpreter would that
// never notices its input has gone. As perl does, it says so and exits with status 2 when there
// is no KavrelB.pl to open.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "body_hash.h"
#include "prestart_bootstrap.h"

namespace {

constexpr std::size_t kEchoedAtMost = 1024 * 1024;

void Write(DWORD stream, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Reads exactly size bytes; false when the input ends first.
bool ReadExactly(HANDLE input, std::string& out, std::size_t size) {
    out.resize(size);
    std::size_t have = 0;
    while (have < size) {
        DWORD got = 0;
        if (!::ReadFile(input, &out[have], static_cast<DWORD>(size - have), &got, nullptr) || got == 0) return false;
        have += got;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("STANDIN_HOLD_AHEAD")) ::Sleep(INFINITE);
    using kavrel::fastcgi::kPrestartPreamble;
    using kavrel::fastcgi::kPrestartScript;
    if (argc != 3 || std::strcmp(argv[1], kPrestartPreamble) != 0 || std::strcmp(argv[2], kPrestartScript) != 0) {
        Write(STD_ERROR_HANDLE, std::string("standin: not started as the server starts perl.exe: ") + ::GetCommandLineA() + "\n");
        return 64;
    }
    if (::GetFileAttributesA(kPrestartScript) == INVALID_FILE_ATTRIBUTES) {
        Write(STD_ERROR_HANDLE, std::string("Can't open perl script \"") + kPrestartScript + "\": No such file or directory\n");
        return 2;
    }
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string length, block;
    for (std::string c; ReadExactly(input, c, 1) && c != "\n";) length += c;
    if (!ReadExactly(input, block, std::strtoul(length.c_str(), nullptr, 10))) return 0;  // no request came
    std::map<std::string, std::string> environment;
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find('\0', at);
        if (end == std::string::npos) end = block.size();
        const std::string entry = block.substr(at, end - at);
        const std::size_t equals = entry.find('=');
        environment[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
        at = end + 1;
    }
    const std::string mark = "ran-" + std::to_string(::GetCurrentProcessId());
    std::fclose(std::fopen(mark.c_str(), "w"));

    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    std::string page = "Content-Type: text/plain\r\n\r\n";
    page += "pid " + std::to_string(::GetCurrentProcessId()) + "\n";
    page += "created " + std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                        created.dwLowDateTime) + "\n";
    for (const auto& [name, value] : environment) page += "env " + name + "=" + value + "\n";
    Write(STD_OUTPUT_HANDLE, page + "reading the body\n");

    std::string body;
    std::size_t size = 0;
    std::uint64_t hash = kavrel::fastcgi::test::kBodyHashStart;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const std::string_view bytes(buffer, got);
        hash = kavrel::fastcgi::test::HashOn(hash, bytes);
        size += got;
        if (size <= kEchoedAtMost) body.append(bytes);
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    Write(STD_OUTPUT_HANDLE, "body " + std::to_string(size) + " " + hex + "\n" + (size <= kEchoedAtMost ? body : ""));
    Write(STD_ERROR_HANDLE, "standin: to the log\n");
    if (environment.count("STANDIN_SLEEP")) ::Sleep(INFINITE);
    const auto status = environment.find("STANDIN_EXIT");
    return status == environment.end() ? 0 : std::atoi(status->second.c_str());
}
