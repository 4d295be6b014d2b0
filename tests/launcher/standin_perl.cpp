// A stand-in for the Perl interpreter, copied into test folders as perl / perl.exe. It records
// how it was started into the folder named by STANDIN_RECORD_DIR (else its working directory):
//   args    the command line (Windows) or the arguments, one a line (POSIX)
//   self    the path of the program that runs
//   cwd     the working directory
//   env     the environment, one entry a line
//   stdin   everything that arrived on standard input
//   pid     the process id
//   marker  "inherited" when the handle named by STANDIN_MARKER could be used, else "absent"
// then writes a line to standard output and one to standard error and exits with STANDIN_STATUS
// (any 32-bit number; 0 when unset). STANDIN_MODE changes what it does after recording:
//   hold             writes "ready" and waits to be killed
//   hold-with-child  starts a copy of itself in mode hold (recording into ./child), then holds
//   background       starts a copy in mode hold (recording into ./child), then exits
//   await-ctrl-c     writes "ready"; on Ctrl-C writes "ctrl-c" and exits
//   kill-self        (POSIX) ends itself with SIGTERM
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::filesystem::path RecordDir() {
    std::string dir = Env("STANDIN_RECORD_DIR");
    return dir.empty() ? std::filesystem::current_path() : std::filesystem::path(dir);
}

void Record(const std::string& name, const std::string& bytes) {
    std::ofstream out(RecordDir() / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::uint32_t Status() { return static_cast<std::uint32_t>(std::strtoul(Env("STANDIN_STATUS").c_str(), nullptr, 0)); }

#ifdef _WIN32

std::string Arguments(int, char**) { return GetCommandLineA(); }

std::string Self() {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

std::string Environment() {
    std::string all;
    char* block = GetEnvironmentStringsA();
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) all += std::string(p) + "\n";
    FreeEnvironmentStringsA(block);
    return all;
}

std::string StandardInput() {
    std::string all;
    char buffer[65536];
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
}

bool MarkerInherited() {
    std::string value = Env("STANDIN_MARKER");
    if (value.empty()) return false;
    // An event of the starter's, which it sees signalled only if this handle is really its.
    auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 0)));
    return SetEvent(handle) != 0;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

void StartHoldingCopy() {
    std::filesystem::path childDir = RecordDir() / "child";
    std::filesystem::create_directories(childDir);
    SetEnvironmentVariableA("STANDIN_MODE", "hold");
    SetEnvironmentVariableA("STANDIN_RECORD_DIR", childDir.string().c_str());
    SetEnvironmentVariableA("STANDIN_MARKER", nullptr);
    std::string self = Self();
    std::string commandLine = "perl.exe";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (CreateProcessA(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &child)) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    while (!std::filesystem::exists(childDir / "ready")) Sleep(10);
}

void Hold() { Sleep(INFINITE); }

BOOL WINAPI OnCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    Record("ctrl-c", "");
    ExitProcess(Status());
}

void AwaitCtrlC() {
    SetConsoleCtrlHandler(OnCtrlC, TRUE);
    Record("ready", "");
    Sleep(INFINITE);
}

// Byte for byte, without text-mode line ends.
void WriteRaw(int stream, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), bytes.data(),
              static_cast<DWORD>(bytes.size()), &written, nullptr);
}

[[noreturn]] void Exit(std::uint32_t status) { ExitProcess(status); }

#else

std::string Arguments(int argc, char** argv) {
    std::string all;
    for (int i = 0; i < argc; ++i) all += std::string(i == 0 ? "" : "\n") + argv[i];
    return all;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string Environment() {
    std::string all;
    for (char** p = environ; *p != nullptr; ++p) all += std::string(*p) + "\n";
    return all;
}

std::string StandardInput() {
    std::string all;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(0, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

bool MarkerInherited() {
    std::string value = Env("STANDIN_MARKER");
    if (value.empty()) return false;
    return write(std::atoi(value.c_str()), "x", 1) == 1;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

void StartHoldingCopy() {}
void Hold() { pause(); }
void AwaitCtrlC() {}

void WriteRaw(int stream, const std::string& bytes) {
    if (write(stream, bytes.data(), bytes.size()) < 0) std::abort();
}

[[noreturn]] void Exit(std::uint32_t status) {
    if (Env("STANDIN_MODE") == "kill-self") std::raise(SIGTERM);
    std::exit(static_cast<int>(status));
}

#endif

}  // namespace

int main(int argc, char** argv) {
    std::string mode = Env("STANDIN_MODE");
    Record("args", Arguments(argc, argv));
    Record("self", Self());
    Record("cwd", std::filesystem::current_path().string());
    Record("env", Environment());
    Record("pid", std::to_string(ProcessId()));
    Record("marker", MarkerInherited() ? "inherited" : "absent");
    if (mode == "hold" || mode == "hold-with-child") {
        if (mode == "hold-with-child") StartHoldingCopy();
        Record("ready", "");
        Hold();
    }
    if (mode == "await-ctrl-c") AwaitCtrlC();
    Record("stdin", StandardInput());
    if (mode == "background") StartHoldingCopy();
    WriteRaw(1, "standin stdout\n");
    WriteRaw(2, "standin stderr\n");
    Exit(Status());
}
