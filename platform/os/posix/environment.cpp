#include "os/environment.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace kavrel::os {

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    return buffer.data();
}

std::string ProgramDirectory() {
    std::vector<char> buffer(PATH_MAX);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    std::string program(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    return program.substr(0, program.find_last_of('/') + 1);
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

PathStyle NativePathStyle() { return PathStyle::Posix; }

std::size_t MaxPathLength() { return PATH_MAX; }

}  // namespace kavrel::os
