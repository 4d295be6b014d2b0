// A CGI folder with the launcher started in it, and a stand-in interpreter to place where the
// search should (or should not) find it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launch.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {

#ifdef _WIN32
inline constexpr char kInterpreterName[] = "perl.exe";
inline constexpr char kListSeparator = ';';
inline constexpr char kDirectorySeparator = '\\';
inline constexpr char kInterpreterArguments[] = "perl.exe KavrelB.pl";  // the whole command line
inline constexpr std::size_t kJoinedLimit = 260;
inline constexpr std::size_t kEntryLimit = 258;
constexpr std::uint32_t ExpectedStatus(std::uint32_t status) { return status; }
#else
inline constexpr char kInterpreterName[] = "perl";
inline constexpr char kListSeparator = ':';
inline constexpr char kDirectorySeparator = '/';
inline constexpr char kInterpreterArguments[] = "perl\nKavrelB.pl";  // argv, one a line
inline constexpr std::size_t kJoinedLimit = 4096;                    // PATH_MAX
inline constexpr std::size_t kEntryLimit = 4096;
constexpr std::uint32_t ExpectedStatus(std::uint32_t status) { return status & 0xFF; }
#endif
inline constexpr std::uint32_t kNoInterpreterStatus = ExpectedStatus(0xFFFFFFFF);

// Copies the stand-in interpreter into `dir` under the interpreter's name.
inline std::filesystem::path PlaceInterpreter(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::path target = dir / kInterpreterName;
    std::filesystem::copy_file(BuiltProgram("standin_perl"), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

inline std::string JoinPath(const std::vector<std::filesystem::path>& dirs) {
    std::string joined;
    for (const auto& dir : dirs) joined += (joined.empty() ? "" : std::string(1, kListSeparator)) + dir.string();
    return joined;
}

// An entry that names `dir` with "." steps put in, so that the joined path is exactly
// `joinedLength` characters long while still naming `dir`.
inline std::string PaddedEntry(const std::filesystem::path& dir, std::size_t joinedLength) {
    const std::size_t nameLength = std::char_traits<char>::length(kInterpreterName);
    std::string entry = dir.string();
    // dir + "/."*k joins to |dir| + 2k + 1 + name; a doubled separator at the end adds one.
    const std::size_t base = entry.size() + 1 + nameLength;
    if (joinedLength < base) throw std::logic_error("directory too long to pad");
    const std::size_t extra = joinedLength - base;
    for (std::size_t i = 0; i < extra / 2; ++i) entry += std::string(1, kDirectorySeparator) + ".";
    if (extra % 2 == 1) entry += std::string(2, kDirectorySeparator);
    return entry;
}

class LauncherTest : public testing::Test {
protected:
    TempDir work;     // the CGI folder: the launcher's working directory
    TempDir records;  // where the stand-in records how it was started

    // The launcher started by hand in `work`, outside any request, with these arguments.
    Launch ByHand(std::vector<std::string> arguments) const {
        Launch launch = Request("");
        launch.environment.erase(launch.environment.begin());
        launch.arguments = std::move(arguments);
        return launch;
    }

    // A request to the launcher in `work`, with the given search path entry ("PATH=..."), or
    // none when empty, and `extra` environment entries.
    Launch Request(const std::string& pathEntry, std::vector<std::string> extra = {}) const {
        Launch launch;
        launch.program = BuiltProgram("kavrelrun");
        launch.directory = work.path();
        launch.environment.push_back("GATEWAY_INTERFACE=CGI/1.1");  // as every web server sets it
        if (!pathEntry.empty()) launch.environment.push_back(pathEntry);
        launch.environment.push_back("STANDIN_RECORD_DIR=" + records.path().string());
        for (auto& entry : extra) launch.environment.push_back(std::move(entry));
        return launch;
    }

    std::string Recorded(const std::string& name) const {
        return FileExists(records / name) ? ReadFile(records / name) : std::string();
    }
    bool InterpreterRan() const { return FileExists(records / "args"); }
};

}  // namespace kavrel::test
