// A stand-in for perl.exe in the FastCGI mode's tests under Wine, where there is no Windows
// Perl: it reads what the mode's bootstrap reads (a length line, the request's environment as
// NAME=VALUE entries ended by NULs, then the body to the end of input) and answers with a page
// that shows what it got, as a script would:
//   pid, when the process was created (FILETIME), the environment entries it got, the body back
// It writes a line to standard error, and then, by the request's environment: STANDIN_SLEEP set
// sleeps without end, else it exits with STANDIN_EXIT (0 when unset). STANDIN_HOLD_AHEAD in its
// own environment (the server's) makes it hold for ever before it reads anything, as an
// interpreter would that never notices its input has gone.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main() {
    if (std::getenv("STANDIN_HOLD_AHEAD")) ::Sleep(INFINITE);
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string all;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
    const std::size_t line = all.find('\n');
    if (line == std::string::npos) return 70;
    const std::size_t size = std::strtoul(all.substr(0, line).c_str(), nullptr, 10);
    const std::string block = all.substr(line + 1, size);
    const std::string body = all.substr(line + 1 + size);
    std::map<std::string, std::string> environment;
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find('\0', at);
        if (end == std::string::npos) end = block.size();
        const std::string entry = block.substr(at, end - at);
        const std::size_t equals = entry.find('=');
        environment[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
        at = end + 1;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    std::string page = "Content-Type: text/plain\r\n\r\n";
    page += "pid " + std::to_string(::GetCurrentProcessId()) + "\n";
    page += "created " + std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                        created.dwLowDateTime) + "\n";
    for (const auto& [name, value] : environment) page += "env " + name + "=" + value + "\n";
    page += "body " + std::to_string(body.size()) + "\n" + body;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), page.data(), static_cast<DWORD>(page.size()), &written, nullptr);
    const std::string log = "standin: to the log\n";
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), log.data(), static_cast<DWORD>(log.size()), &written, nullptr);
    if (environment.count("STANDIN_SLEEP")) ::Sleep(INFINITE);
    const auto status = environment.find("STANDIN_EXIT");
    return status == environment.end() ? 0 : std::atoi(status->second.c_str());
}
