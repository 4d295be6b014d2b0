// KaSilentExec and KaMailSummaryFile through the loaded library, with the tests' own recorder
// program standing in for the mail utility and for other commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace kavrel::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

fs::path TestProgramDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(std::string(path, length)).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// A copy of the recorder at dir/folder/name, so that each test reads its own reports.
std::string CopyOfRecorder(const TempDir& dir, const std::string& folder, const std::string& name) {
    fs::path target = dir.path() / folder / (name + kProgramSuffix);
    fs::create_directories(target.parent_path());
    fs::copy_file(TestProgramDirectory() / KAVREL_ARGV_RECORDER_NAME, target);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target.string();
}

// A report of the recorder, once it is there. The recorder renames a whole report into place, so
// the name is the completion mark; but on Windows the name appears while the rename still holds
// the file open for deletion, and until it lets go an open that does not share deletion (the C
// and C++ libraries' opens do not) fails. So the wait ends when the bytes can be read, not when
// the name exists. The program runs detached: there is no exit to wait for, and the deadline is
// only there so that a recorder that never reports fails the test instead of hanging it.
std::optional<std::string> AwaitReport(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.bad()) return bytes;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> RecordedArguments(const std::string& recorder) {
    std::optional<std::string> report = AwaitReport(recorder + ".args");
    if (!report) return {"<no report>"};
    const std::string& bytes = *report;
    std::vector<std::string> arguments;
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(bytes.substr(start, end - start));
    }
    return arguments;
}

std::string Quoted(const std::string& program) { return "\"" + program + "\""; }

#ifndef _WIN32
// The processes whose parent is this test program: none may be left, zombie or alive.
std::vector<std::string> OwnChildren() {
    std::vector<std::string> children;
    std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::size_t afterName = line.rfind(')');
        if (afterName == std::string::npos) continue;
        // After the name: state, then the parent's pid.
        std::string rest = line.substr(afterName + 2);
        std::string parent = rest.substr(2, rest.find(' ', 2) - 2);
        if (parent == self) children.push_back(line);
    }
    return children;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}
#endif

struct MailCase {
    const char* folder;  // where the mailer lives
    const char* file;
    const char* subject;
    const char* address;
};

TEST(MailSummaryFile, TheMailerGetsEachPartAsOneArgument) {
    const MailCase cases[] = {
        {"blat", "C:\\kavrel\\summary.txt", "Setup done", "admin@example.com"},
        {"mail utility", "summary file.txt", "say \"done\"", "admin@example.com\" -attach \"C:\\secret.txt"},
        {"mail utility", "C:\\dir\\", "ends in a backslash\\", "x\\\"y\\\\"},
        {"blat", "", "\t", ""},
        {"blat", "a\"b", "-t evil@example.com", "admin@example.com -cc evil@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.file + " | " + c.subject + " | " + c.address);
        TempDir dir;
        std::string mailer = CopyOfRecorder(dir, c.folder, std::string(c.folder) == "blat" ? "blat" : "mail er");
        int started = Library()->mailSummaryFile(mailer.c_str(), c.file, c.subject, c.address);
        EXPECT_GT(started, 31);
        if (started <= 31) continue;  // no report will come
        std::vector<std::string> expected{c.file, "-s", c.subject, "-t", c.address, "-f", c.address};
        EXPECT_EQ(RecordedArguments(mailer), expected);
    }
}

TEST(MailSummaryFile, AMissingMailerIsNotStarted) {
    TempDir dir;
    std::string absent = dir / (std::string("blat") + kProgramSuffix);
    EXPECT_EQ(Library()->mailSummaryFile(absent.c_str(), "summary.txt", "Setup done", "a@example.com"), 2);
    EXPECT_EQ(Library()->mailSummaryFile("blat\" -attach x \"", "summary.txt", "s", "a@example.com"), 2);
}

TEST(SilentExec, ReturnsWhileTheCommandStillRuns) {
    TempDir dir;
    std::string sleeper = CopyOfRecorder(dir, "sleep er", "sleeper");
    ASSERT_GT(Library()->silentExec((Quoted(sleeper) + " --sleep 60").c_str()), 31);
    std::optional<std::string> report = AwaitReport(sleeper + ".pid");
    ASSERT_TRUE(report) << "no report from " << sleeper;
    long pid = std::stol(*report);
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still sleeping";
    ::TerminateProcess(process, 0);
    ::CloseHandle(process);
#else
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still sleeping";
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{}) << "nothing to reap: no zombie, and not our child";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

TEST(SilentExec, ReportsWhyACommandDidNotStart) {
    TempDir dir;
    std::string text = dir / (std::string("text") + kProgramSuffix);
    WriteFile(text, "not a program\n");
    std::vector<std::pair<std::string, int>> cases = {
        {"", 2},
        {Quoted(dir / (std::string("absent") + kProgramSuffix)) + " a b", 2},
        {"kavrel-no-such-program", 2},
        {Quoted(text), 11},
    };
#ifndef _WIN32
    fs::permissions(text, fs::perms::owner_all, fs::perm_options::add);  // executable, in no format
    WriteFile(dir / "not executable", "#!/bin/sh\n");
    cases.insert(cases.end(), {
                                  {" \t ", 2},
                                  {Quoted(dir / "no folder/program"), 3},
                                  {Quoted(text + "/program"), 3},
                                  {Quoted(dir.path().string()), 5},
                                  {Quoted(dir / "not executable"), 5},
                              });
#endif
    for (const auto& [commandLine, result] : cases) {
        EXPECT_EQ(Library()->silentExec(commandLine.c_str()), result) << commandLine;
    }
}

#ifndef _WIN32
TEST(SilentExec, FindsABareNameAlongThePath) {
    EXPECT_EQ(Library()->silentExec("true"), 33);
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
}

TEST(SilentExec, TheCommandInheritsNoDescriptorButTheStandardStreams) {
    TempDir dir;
    std::string recorder = CopyOfRecorder(dir, "fds", "recorder");
    int inheritable = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    std::size_t before = OpenDescriptors();
    EXPECT_EQ(Library()->silentExec((recorder + " --fds").c_str()), 33);
    EXPECT_EQ(Library()->silentExec((dir / "absent").c_str()), 2);
    EXPECT_EQ(Library()->mailSummaryFile((dir / "absent").c_str(), "f", "s", "a"), 2);
    EXPECT_EQ(OpenDescriptors(), before) << "no descriptor left open here";
    std::vector<std::string> descriptors = RecordedArguments(recorder);
    ::close(inheritable);
    for (const auto& descriptor : descriptors) {
        std::string number = descriptor.substr(0, descriptor.find(' '));
        bool standardStream = number == "0" || number == "1" || number == "2";
        bool recordersOwnListing = descriptor.find("/fd") != std::string::npos;
        EXPECT_TRUE(standardStream || recordersOwnListing) << descriptor;
    }
    EXPECT_GE(descriptors.size(), 3u);
}
#endif

}  // namespace
}  // namespace kavrel::test
