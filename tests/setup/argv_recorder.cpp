// A stand-in for the mail utility and for commands started by the tests. It writes what it was
// given next to itself, under its own name, so that every copy reports on its own:
//   recorder ARG...          <self>.args: each argument after the program name, NUL-terminated
//   recorder --sleep SECONDS <self>.pid: its process id; then it sleeps
//   recorder --fds           <self>.args: the descriptors it was started with (POSIX only)
// Each report appears whole (written aside, then renamed), so a reader never sees half of one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string OwnPath() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

long OwnProcessId() {
#ifdef _WIN32
    return static_cast<long>(::GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

int Report(const std::string& path, const std::string& bytes) {
    std::string aside = path + ".part";
    std::FILE* out = std::fopen(aside.c_str(), "wb");
    if (out == nullptr) return 1;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) return 1;
    return std::rename(aside.c_str(), path.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = OwnPath();
    if (argc == 3 && std::strcmp(argv[1], "--sleep") == 0) {
        if (Report(self + ".pid", std::to_string(OwnProcessId())) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
    std::string record;
    if (argc == 2 && std::strcmp(argv[1], "--fds") == 0) {
#ifndef _WIN32
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            record += entry.path().filename().string() + " -> ";
            std::error_code ignored;
            record += std::filesystem::read_symlink(entry.path(), ignored).string();
            record.push_back('\0');
        }
#endif
    } else {
        for (int i = 1; i < argc; ++i) {
            record += argv[i];
            record.push_back('\0');
        }
    }
    return Report(self + ".args", record);
}
