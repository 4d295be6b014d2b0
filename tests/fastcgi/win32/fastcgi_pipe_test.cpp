// kavrelrun --fastcgi on Windows, under Wine: a test client speaks FastCGI over a named pipe
// that it hands kavrelrun as standard input, as IIS's FastCGI module does; the interpreter is the
// stand-in (standin_fastcgi_perl.exe as perl.exe in the installation folder).
#include <windows.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol.h"

namespace kavrel::fastcgi {
namespace {

std::filesystem::path ProgramDir() {
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// kavrelrun --fastcgi --pool 2 in folder (with the stand-in as its perl.exe), listening on a new
// named pipe of that name handed over as its standard input. extraEnvironment: NAME=value
// entries it gets besides this program's environment; it inherits every inheritable handle of
// this program. The server's process, or nullptr.
HANDLE StartServer(const std::filesystem::path& folder, const std::string& pipeName,
                   const std::vector<std::string>& extraEnvironment = {}) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ProgramDir() / "standin_fastcgi_perl.exe", folder / "perl.exe",
                               std::filesystem::copy_options::overwrite_existing);
    { std::FILE* f = std::fopen((folder / "KavrelB.pl").string().c_str(), "w"); std::fclose(f); }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     1, 65536, 65536, 0, &inherit);
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE log = ::CreateFileA((folder / "kavrelrun.log").string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, 0, nullptr);
    std::string environment;
    char* entries = ::GetEnvironmentStringsA();
    for (const char* at = entries; *at; at += std::strlen(at) + 1) environment.append(at).push_back('\0');
    ::FreeEnvironmentStringsA(entries);
    for (const std::string& entry : extraEnvironment) environment.append(entry).push_back('\0');
    environment.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipe;
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::string line = "kavrelrun.exe --fastcgi --pool 2 --time-limit 3 --directory \"" + folder.string() + "\"";
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessA((ProgramDir() / "kavrelrun.exe").string().c_str(), line.data(), nullptr, nullptr,
                                     TRUE, 0, environment.data(), nullptr, &startup, &started);
    ::CloseHandle(pipe);
    ::CloseHandle(log);
    if (!ok) return nullptr;
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

struct Answer {
    std::string stdoutText, stderrText;
    std::uint32_t appStatus = 0xFFFFFFFF;
    bool ended = false;
};

class FastcgiPipeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string name = "kavrel-fastcgi-pipe-" + std::to_string(::GetCurrentProcessId());
        folder_ = std::filesystem::temp_directory_path() / name;
        pipeName_ = "\\\\.\\pipe\\" + name;
        server_ = StartServer(folder_, pipeName_);
        ASSERT_NE(server_, nullptr);
    }

    static void TearDownTestSuite() {
        ::TerminateProcess(server_, 0);
        ::WaitForSingleObject(server_, 10000);
        ::CloseHandle(server_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // One request over a connection of its own; the params as given, the body on STDIN.
    static Answer Request(const std::map<std::string, std::string>& params, const std::string& body = {},
                          const std::string& pipeName = pipeName_) {
        HANDLE client = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 600 && client == INVALID_HANDLE_VALUE; ++attempt) {
            client = ::CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (client == INVALID_HANDLE_VALUE) ::WaitNamedPipeA(pipeName.c_str(), 100);
        }
        Answer answer;
        if (client == INVALID_HANDLE_VALUE) return answer;
        std::string wire;
        AppendRecord(wire, RecordType::kBeginRequest, 1, std::string("\0\1\0\0\0\0\0\0", 8));
        std::string pairs;
        for (const auto& [name, value] : params) AppendNameValuePair(pairs, name, value);
        AppendStream(wire, RecordType::kParams, 1, pairs);
        AppendRecord(wire, RecordType::kParams, 1, {});
        AppendStream(wire, RecordType::kStdin, 1, body);
        AppendRecord(wire, RecordType::kStdin, 1, {});
        DWORD written = 0;
        ::WriteFile(client, wire.data(), static_cast<DWORD>(wire.size()), &written, nullptr);
        RecordReader reader;
        char buffer[65536];
        DWORD got = 0;
        while (!answer.ended && ::ReadFile(client, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            reader.Feed(std::string_view(buffer, got));
            while (auto record = reader.Next()) {
                if (record->type == static_cast<int>(RecordType::kStdout)) answer.stdoutText += record->content;
                if (record->type == static_cast<int>(RecordType::kStderr)) answer.stderrText += record->content;
                if (record->type == static_cast<int>(RecordType::kEndRequest)) {
                    const auto& c = record->content;
                    answer.appStatus = static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
                                       static_cast<unsigned char>(c[3]);
                    answer.ended = true;
                }
            }
        }
        ::CloseHandle(client);
        return answer;
    }

    static std::string Field(const std::string& page, const std::string& name) {
        const std::size_t at = page.find("\n" + name + " ");
        if (at == std::string::npos) return {};
        const std::size_t start = at + name.size() + 2;
        return page.substr(start, page.find('\n', start) - start);
    }

    static std::filesystem::path folder_;
    static std::string pipeName_;
    static HANDLE server_;
};

std::filesystem::path FastcgiPipeTest::folder_;
std::string FastcgiPipeTest::pipeName_;
HANDLE FastcgiPipeTest::server_ = nullptr;

TEST_F(FastcgiPipeTest, ARequestGetsItsEnvironmentAndBodyAndAnInterpreterStartedBeforeIt) {
    std::string body(200000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    // Once a request has been answered, the server is up and has its interpreters ahead.
    ASSERT_TRUE(Request({}).ended);
    FILETIME before{};
    ::GetSystemTimeAsFileTime(&before);
    const Answer answer = Request({{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "a=1&b=2"}}, body);
    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.appStatus, 0u);
    EXPECT_EQ(answer.stdoutText.substr(0, 28), "Content-Type: text/plain\r\n\r\n");
    EXPECT_NE(answer.stdoutText.find("\nenv QUERY_STRING=a=1&b=2\nenv REQUEST_METHOD=POST\nbody 200000\n"),
              std::string::npos);
    EXPECT_EQ(answer.stdoutText.substr(answer.stdoutText.size() - body.size()), body);
    EXPECT_EQ(answer.stderrText, "standin: to the log\n");
    const unsigned long long sent = (static_cast<unsigned long long>(before.dwHighDateTime) << 32) | before.dwLowDateTime;
    EXPECT_LT(std::stoull(Field(answer.stdoutText, "created")), sent);
}

TEST_F(FastcgiPipeTest, EachRequestHasAnInterpreterOfItsOwnAndOnlyItsOwnEnvironment) {
    const Answer first = Request({{"KAVREL_LEFT", "from the first request"}});
    const Answer second = Request({{"QUERY_STRING", "second"}});
    ASSERT_TRUE(first.ended && second.ended);
    EXPECT_NE(Field(first.stdoutText, "pid"), Field(second.stdoutText, "pid"));
    EXPECT_EQ(second.stdoutText.find("KAVREL_LEFT"), std::string::npos);
    EXPECT_EQ(second.stdoutText.find("env PATH="), std::string::npos);  // nothing of kavrelrun's own
}

TEST_F(FastcgiPipeTest, TheExitStatusAndTheTimeLimitEndTheRequestAndReachTheLog) {
    const struct {
        std::map<std::string, std::string> params;
        std::uint32_t appStatus;
        std::string logLine;
    } cases[] = {
        {{{"STANDIN_EXIT", "3"}}, 3, "kavrelrun: KavrelB.pl exited with status 3\n"},
        {{{"STANDIN_SLEEP", "1"}}, 255, "kavrelrun: KavrelB.pl ran past the time limit of 3 s and was ended\n"},
        {{}, 0, ""},  // the slot serves again after a kill
    };
    for (const auto& c : cases) {
        const Answer answer = Request(c.params);
        ASSERT_TRUE(answer.ended);
        EXPECT_EQ(answer.appStatus, c.appStatus);
        EXPECT_EQ(answer.stderrText, "standin: to the log\n" + c.logLine);
    }
}

// The perl.exe processes whose parent is the process with that id.
std::vector<DWORD> InterpretersOf(DWORD parent) {
    std::vector<DWORD> children;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _stricmp(entry.szExeFile, "perl.exe") == 0) {
            children.push_back(entry.th32ProcessID);
        }
    }
    ::CloseHandle(snapshot);
    return children;
}

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// However the server ends, the interpreters it started ahead end with it, even those that never
// notice their input has gone (the stand-in holds before it reads, as an interpreter busy
// compiling would).
TEST(FastcgiPipeServerEnd, TheInterpretersStartedAheadEndWithTheServer) {
    enum class End { kShutdownEvent, kSignal, kTerminateProcess };
    const struct {
        const char* name;
        End end;
    } cases[] = {
        {"the web server's shutdown event", End::kShutdownEvent},
        {"SIGTERM to its Wine process", End::kSignal},
        {"TerminateProcess", End::kTerminateProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.end == End::kSignal && !UnderWine()) continue;  // a signal from outside is Wine's
        const std::string name = "kavrel-fastcgi-end-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(static_cast<int>(c.end));
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE shutdown = ::CreateEventA(&inherit, TRUE, FALSE, nullptr);
        ASSERT_NE(shutdown, nullptr);
        HANDLE server = StartServer(folder, "\\\\.\\pipe\\" + name,
                                    {"STANDIN_HOLD_AHEAD=1",
                                     "_FCGI_SHUTDOWN_EVENT_=" + std::to_string(reinterpret_cast<std::uintptr_t>(shutdown))});
        ASSERT_NE(server, nullptr);
        const DWORD serverId = ::GetProcessId(server);
        std::vector<DWORD> ahead;
        for (int waited = 0; waited < 1200 && ahead.size() < 2; ++waited) {  // a minute at most
            ::Sleep(50);
            ahead = InterpretersOf(serverId);
        }
        ASSERT_EQ(ahead.size(), 2u) << "the server did not start its two interpreters within a minute";
        std::vector<HANDLE> interpreters;
        for (DWORD id : ahead) {
            HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
            ASSERT_NE(process, nullptr) << "interpreter " << id;
            interpreters.push_back(process);
        }
        switch (c.end) {
        case End::kShutdownEvent:
            ::SetEvent(shutdown);
            break;
        case End::kSignal: {
            // pkill finds the server's Wine process by the folder on its command line, which only
            // the server has there ("[k]" keeps the shell's own command line from matching).
            std::string kill = "Z:\\bin\\sh -c \"pkill -TERM -f [k]" + name.substr(1) + "\"";
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            ASSERT_TRUE(::CreateProcessA(nullptr, kill.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                         &started));
            break;
        }
        case End::kTerminateProcess:
            ::TerminateProcess(server, 9);
            break;
        }
        EXPECT_EQ(::WaitForSingleObject(server, 60000), WAIT_OBJECT_0) << "the server did not end within a minute";
        ::TerminateProcess(server, 1);
        for (std::size_t i = 0; i < interpreters.size(); ++i) {
            EXPECT_EQ(::WaitForSingleObject(interpreters[i], 30000), WAIT_OBJECT_0)
                << "interpreter " << ahead[i] << " outlived the server by more than 30 s";
            ::TerminateProcess(interpreters[i], 1);
            ::CloseHandle(interpreters[i]);
        }
        ::CloseHandle(server);
        ::CloseHandle(shutdown);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace
}  // namespace kavrel::fastcgi
