// kavrelrun --fastcgi on Windows, under Wine: a test client speaks FastCGI over a named pipe
// that it hands kavrelrun as standard input, as IIS's FastCGI module does; the interpreter is the
// stand-in (standin_fastcgi_perl.exe as perl.exe in the installation folder).
#include <windows.h>

#include <gtest/gtest.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "body_hash.h"
#include "protocol.h"

namespace kavrel::fastcgi {
namespace {

// Every wait for the server, generous for a busy machine.
constexpr DWORD kWaitMs = 120000;
constexpr const char* kFixtureArguments = "--pool 2 --time-limit 3 --max-params 16384";

std::filesystem::path ProgramDir() {
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

struct ServerSetup {
    std::string arguments = kFixtureArguments;  // after --fastcgi, before --directory
    std::vector<std::string> extraEnvironment;  // NAME=value, besides this program's environment
    bool withScript = true;                     // a KavrelB.pl in the folder
};

// kavrelrun --fastcgi in folder (with the stand-in as its perl.exe), listening on a new named
// pipe of that name handed over as its standard input, its standard output and error in
// folder/kavrelrun.log. It inherits every inheritable handle of this program. The server's
// process, or nullptr.
HANDLE StartServer(const std::filesystem::path& folder, const std::string& pipeName, const ServerSetup& setup = {}) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ProgramDir() / "standin_fastcgi_perl.exe", folder / "perl.exe",
                               std::filesystem::copy_options::overwrite_existing);
    if (setup.withScript) {
        std::FILE* f = std::fopen((folder / "KavrelB.pl").string().c_str(), "w");
        std::fclose(f);
    }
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
    for (const std::string& entry : setup.extraEnvironment) environment.append(entry).push_back('\0');
    environment.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipe;
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::string line = "kavrelrun.exe --fastcgi " + setup.arguments + " --directory \"" + folder.string() + "\"";
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessA((ProgramDir() / "kavrelrun.exe").string().c_str(), line.data(), nullptr, nullptr,
                                     TRUE, 0, environment.data(), nullptr, &startup, &started);
    ::CloseHandle(pipe);
    ::CloseHandle(log);
    if (!ok) return nullptr;
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

void EndServer(HANDLE server, const std::filesystem::path& folder) {
    ::TerminateProcess(server, 0);
    ::WaitForSingleObject(server, 10000);
    ::CloseHandle(server);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server's log, written in the C runtime's text mode, with its lines ended by "\n".
std::string ReadLog(const std::filesystem::path& folder) {
    std::string text = ReadWhole(folder / "kavrelrun.log");
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The requests the stand-in has had in that folder (it leaves a mark for each).
int RunsIn(const std::filesystem::path& folder) {
    int runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("ran-", 0) == 0) ++runs;
    }
    return runs;
}

std::string Begin(bool keepConnection) {
    std::string out;
    AppendRecord(out, RecordType::kBeginRequest, 1, std::string("\0\1", 2) + (keepConnection ? '\1' : '\0') +
                                                        std::string(5, '\0'));
    return out;
}

std::string Params(const std::map<std::string, std::string>& params) {
    std::string pairs, out;
    for (const auto& [name, value] : params) AppendNameValuePair(pairs, name, value);
    AppendStream(out, RecordType::kParams, 1, pairs);
    AppendRecord(out, RecordType::kParams, 1, {});
    return out;
}

std::string Stdin(std::string_view body) {
    std::string out;
    AppendStream(out, RecordType::kStdin, 1, body);
    return out;
}

std::string EndOfStdin() {
    std::string out;
    AppendRecord(out, RecordType::kStdin, 1, {});
    return out;
}

// A whole request, as a web server sends it.
std::string RequestWire(const std::map<std::string, std::string>& params, std::string_view body = {},
                        bool keepConnection = false) {
    return Begin(keepConnection) + Params(params) + Stdin(body) + EndOfStdin();
}

struct Answer {
    std::string stdoutText, stderrText;
    NameValuePairs values;  // of GET_VALUES_RESULT
    std::uint32_t appStatus = 0xFFFFFFFF;
    bool ended = false;     // END_REQUEST came
    bool closed = false;    // the server closed the connection
    bool timedOut = false;  // neither within kWaitMs
};

// One connection to the server, with overlapped calls so that every wait has a bound.
class Client {
public:
    explicit Client(const std::string& pipeName) {
        for (int attempt = 0; attempt < 600 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
            handle_ = ::CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
            if (handle_ == INVALID_HANDLE_VALUE) ::WaitNamedPipeA(pipeName.c_str(), 100);
        }
        event_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Client() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        ::CloseHandle(event_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return handle_ != INVALID_HANDLE_VALUE; }

    // All of it; false when the server closed first or took it not within kWaitMs.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            const auto sent = Complete([&](OVERLAPPED* overlapped) {
                return ::WriteFile(handle_, bytes.data(), size, nullptr, overlapped);
            });
            if (!sent) return false;
            bytes.remove_prefix(*sent);
        }
        return true;
    }

    // Reads into answer until END_REQUEST, or until `until` holds of it; or until the server
    // closes or kWaitMs passes without a byte.
    void ReadInto(Answer& answer, const std::function<bool(const Answer&)>& until = nullptr) {
        char buffer[65536];
        while (!answer.ended && !(until && until(answer))) {
            const auto got = Complete([&](OVERLAPPED* overlapped) {
                return ::ReadFile(handle_, buffer, sizeof buffer, nullptr, overlapped);
            });
            if (!got) {
                (timedOut_ ? answer.timedOut : answer.closed) = true;
                return;
            }
            reader_.Feed(std::string_view(buffer, *got));
            while (auto record = reader_.Next()) {
                const auto type = static_cast<RecordType>(record->type);
                const auto& c = record->content;
                if (type == RecordType::kStdout) answer.stdoutText += c;
                if (type == RecordType::kStderr) answer.stderrText += c;
                if (type == RecordType::kGetValuesResult) answer.values = ParseNameValuePairs(c).value_or(NameValuePairs{});
                if (type == RecordType::kEndRequest) {
                    answer.appStatus = static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
                                       static_cast<unsigned char>(c[3]);
                    answer.ended = true;
                }
            }
        }
    }

private:
    // One overlapped call: the bytes it moved, or nullopt when it failed or did not complete
    // within kWaitMs (timedOut_).
    std::optional<DWORD> Complete(const std::function<BOOL(OVERLAPPED*)>& call) {
        OVERLAPPED overlapped{};
        ::ResetEvent(event_);
        overlapped.hEvent = event_;
        if (!call(&overlapped) && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
        DWORD moved = 0;
        if (::WaitForSingleObject(event_, kWaitMs) != WAIT_OBJECT_0) {
            ::CancelIo(handle_);
            ::GetOverlappedResult(handle_, &overlapped, &moved, TRUE);
            timedOut_ = true;
            return std::nullopt;
        }
        if (!::GetOverlappedResult(handle_, &overlapped, &moved, FALSE)) return std::nullopt;
        return moved;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    RecordReader reader_;
    bool timedOut_ = false;
};

// Sends wire over a connection of its own and reads the answer.
Answer Exchange(const std::string& pipeName, const std::string& wire) {
    Answer answer;
    Client client(pipeName);
    if (!client.Connected()) return answer;
    client.Send(wire);  // a server that closes early is told by the answer
    client.ReadInto(answer);
    return answer;
}

std::string Field(const std::string& page, const std::string& name) {
    const std::size_t at = page.find("\n" + name + " ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 2;
    return page.substr(start, page.find('\n', start) - start);
}

std::string BodyLine(std::string_view body) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(test::HashOn(test::kBodyHashStart, body)));
    return std::to_string(body.size()) + " " + hex;
}

class FastcgiPipeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string name = "kavrel-fastcgi-pipe-" + std::to_string(::GetCurrentProcessId());
        folder_ = std::filesystem::temp_directory_path() / name;
        pipeName_ = "\\\\.\\pipe\\" + name;
        server_ = StartServer(folder_, pipeName_);
        ASSERT_NE(server_, nullptr);
    }

    static void TearDownTestSuite() { EndServer(server_, folder_); }

    // One request over a connection of its own; the params as given, the body on STDIN.
    static Answer Request(const std::map<std::string, std::string>& params, const std::string& body = {}) {
        return Exchange(pipeName_, RequestWire(params, body));
    }

    static std::string Log() { return ReadLog(folder_); }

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
    EXPECT_NE(answer.stdoutText.find("\nenv QUERY_STRING=a=1&b=2\nenv REQUEST_METHOD=POST\nreading the body\nbody " +
                                     BodyLine(body) + "\n"),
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

// Params that the server must not run: the connection is closed with one line in the server's
// log, no interpreter gets the request, and the server serves the next connection. The limit
// (--max-params 16384) counts the params' content; a pair here is 17 bytes besides its value.
TEST_F(FastcgiPipeTest, MalformedOrOversizedParamsRunNothingAndCloseTheConnection) {
    std::string malformed = Begin(false);
    std::string pairs;
    AppendNameValuePair(pairs, "QUERY_STRING", "fine");
    AppendRecord(malformed, RecordType::kParams, 1, pairs);
    AppendRecord(malformed, RecordType::kParams, 1, std::string("\x05\x01" "ab", 4));  // a name of 5 in 2 bytes
    malformed += Params({}) + EndOfStdin();
    const struct {
        const char* name;
        std::string wire;
        const char* refusal;  // nullptr: the request runs
    } cases[] = {
        {"a pair whose length runs past its record", malformed,
         "kavrelrun: a request's params held a length that runs past its record; its connection was closed and "
         "nothing ran\n"},
        {"params one byte past --max-params", RequestWire({{"STANDIN_FILL", std::string(16368, 'x')}}),
         "kavrelrun: a request's params passed the limit of 16384 bytes (--max-params); its connection was closed and "
         "nothing ran\n"},
        {"params of exactly --max-params", RequestWire({{"STANDIN_FILL", std::string(16367, 'x')}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logBefore = Log().size();
        const int runsBefore = RunsIn(folder_);
        const Answer answer = Exchange(pipeName_, c.wire);
        ASSERT_FALSE(answer.timedOut) << "neither an answer nor a close within " << kWaitMs / 1000 << " s";
        if (c.refusal == nullptr) {
            ASSERT_TRUE(answer.ended) << Log();
            EXPECT_EQ(answer.appStatus, 0u);
            EXPECT_EQ(Log().substr(logBefore), "");
            EXPECT_EQ(RunsIn(folder_), runsBefore + 1);
            continue;
        }
        EXPECT_TRUE(answer.closed);
        EXPECT_FALSE(answer.ended);
        EXPECT_EQ(answer.stdoutText, "");
        // The line is written before the connection is closed.
        EXPECT_EQ(Log().substr(logBefore), c.refusal);
        // Whatever the server ran for that connection would have ended by the end of the next.
        const Answer next = Request({});
        ASSERT_TRUE(next.ended) << "the server did not serve the next connection";
        EXPECT_EQ(RunsIn(folder_), runsBefore + 1) << "an interpreter got the refused request";
    }
}

std::size_t PeakCommitted(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return ::GetProcessMemoryInfo(process, &counters, sizeof counters) ? counters.PeakPagefileUsage : 0;
}

// The body goes to the script as it comes: the script has its request (and answers) while most
// of the body is still to be sent, reads all of it, and the server never holds more than a
// slice of it.
TEST_F(FastcgiPipeTest, ABodyLargerThan8MiBStreamsToTheScriptWhole) {
    std::string body(12 * 1024 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    ASSERT_TRUE(Request({}).ended);  // the server's threads and buffers of a request are made
    const std::size_t peakBefore = PeakCommitted(server_);
    ASSERT_NE(peakBefore, 0u);

    Client client(pipeName_);
    ASSERT_TRUE(client.Connected());
    const std::size_t first = 1024 * 1024;
    ASSERT_TRUE(client.Send(Begin(false) + Params({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}}) +
                            Stdin(std::string_view(body).substr(0, first))));
    Answer answer;
    client.ReadInto(answer, [](const Answer& a) { return a.stdoutText.find("reading the body\n") != std::string::npos; });
    ASSERT_NE(answer.stdoutText.find("reading the body\n"), std::string::npos)
        << "the script did not have its request while the body was still coming (closed " << answer.closed
        << ", timed out " << answer.timedOut << ")";
    ASSERT_TRUE(client.Send(Stdin(std::string_view(body).substr(first)) + EndOfStdin()));
    client.ReadInto(answer);
    ASSERT_TRUE(answer.ended) << "no END_REQUEST (closed " << answer.closed << ", timed out " << answer.timedOut << ")";
    EXPECT_EQ(answer.appStatus, 0u);
    EXPECT_EQ(Field(answer.stdoutText, "body"), BodyLine(body));

    const std::size_t grown = PeakCommitted(server_) - peakBefore;
    EXPECT_LT(grown, body.size() / 2) << "the server held the body: its peak of memory grew by " << grown << " bytes";
}

// A server of its own for what takes its time: short time-outs, a long time limit.
class FastcgiPipeTimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string name = "kavrel-fastcgi-time-" + std::to_string(::GetCurrentProcessId());
        folder_ = std::filesystem::temp_directory_path() / name;
        pipeName_ = "\\\\.\\pipe\\" + name;
        ServerSetup setup;
        setup.arguments = "--pool 1 --time-limit 600 --read-timeout 5 --idle-timeout 5";
        server_ = StartServer(folder_, pipeName_, setup);
        ASSERT_NE(server_, nullptr);
    }

    static void TearDownTestSuite() { EndServer(server_, folder_); }

    static std::string Log() { return ReadLog(folder_); }

    static std::filesystem::path folder_;
    static std::string pipeName_;
    static HANDLE server_;
};

std::filesystem::path FastcgiPipeTimeTest::folder_;
std::string FastcgiPipeTimeTest::pipeName_;
HANDLE FastcgiPipeTimeTest::server_ = nullptr;

// The web server aborts a request whose script would run for ever (the time limit is far): the
// script is ended and the request ends with a line that says why.
TEST_F(FastcgiPipeTimeTest, AnAbortEndsTheRunningScript) {
    Client client(pipeName_);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(RequestWire({{"STANDIN_SLEEP", "1"}})));
    Answer answer;
    client.ReadInto(answer, [](const Answer& a) { return a.stderrText == "standin: to the log\n"; });
    ASSERT_EQ(answer.stderrText, "standin: to the log\n") << "the script did not reach its sleep";
    std::string abort;
    AppendRecord(abort, RecordType::kAbortRequest, 1, {});
    ASSERT_TRUE(client.Send(abort));
    client.ReadInto(answer);
    ASSERT_TRUE(answer.ended) << "no END_REQUEST after the abort (closed " << answer.closed << ", timed out "
                              << answer.timedOut << ")";
    EXPECT_EQ(answer.appStatus, 255u);
    EXPECT_EQ(answer.stderrText,
              "standin: to the log\nkavrelrun: KavrelB.pl was ended: the web server aborted the request\n");
}

// --read-timeout ends a connection that does not complete a request's params, with a line in
// the log; --idle-timeout ends a kept connection between requests quietly. Each is waited for
// as the connection's close.
TEST_F(FastcgiPipeTimeTest, TheTimeOutsCloseAStalledConnection) {
    const std::string stalled = "kavrelrun: a connection did not complete a request's params within 5 s "
                                "(--read-timeout) and was closed\n";
    std::string getValues, asked;
    for (const char* name : {"FCGI_MAX_CONNS", "FCGI_MAX_REQS", "FCGI_MPXS_CONNS"}) AppendNameValuePair(asked, name, "");
    AppendRecord(getValues, RecordType::kGetValues, 0, asked);
    const std::string halfParams = Begin(false) + Params({{"QUERY_STRING", "never complete"}}).substr(0, 20);
    const struct {
        const char* name;
        std::string wire;
        bool answered;  // an END_REQUEST comes before the close
        std::string logLine;
    } cases[] = {
        {"nothing sent", "", false, stalled},
        {"half of its params", halfParams, false, stalled},
        {"a kept connection after its request", getValues + RequestWire({}, {}, true), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logBefore = Log().size();
        Client client(pipeName_);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(c.wire));
        Answer answer;
        client.ReadInto(answer);
        ASSERT_FALSE(answer.timedOut) << "neither an answer nor a close within " << kWaitMs / 1000 << " s";
        EXPECT_EQ(answer.ended, c.answered);
        if (answer.ended) {
            EXPECT_EQ(answer.appStatus, 0u);
            // One request at a time in each process.
            EXPECT_EQ(answer.values,
                      (NameValuePairs{{"FCGI_MAX_CONNS", "1"}, {"FCGI_MAX_REQS", "1"}, {"FCGI_MPXS_CONNS", "0"}}));
            answer = Answer{};  // what comes after the request: nothing, then the close
            client.ReadInto(answer);
            ASSERT_FALSE(answer.timedOut) << "the kept connection was not closed";
            EXPECT_EQ(answer.stdoutText + answer.stderrText, "");
        }
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(Log().substr(logBefore), c.logLine);
    }
}

// A web server that stops reading (but keeps its end open) holds the server no longer than
// --idle-timeout: the request is ended, and the next connection is served.
TEST_F(FastcgiPipeTimeTest, AClientThatTakesNoOutputIsLetGo) {
    const std::size_t logBefore = Log().size();
    auto stalled = std::make_unique<Client>(pipeName_);
    ASSERT_TRUE(stalled->Connected());
    // The stand-in sends its body back: far more than the pipe holds.
    ASSERT_TRUE(stalled->Send(RequestWire({}, std::string(1024 * 1024, 'b'))));
    const Answer next = Exchange(pipeName_, RequestWire({{"QUERY_STRING", "next"}}));
    ASSERT_TRUE(next.ended) << "the next connection was not served";
    EXPECT_EQ(next.appStatus, 0u);
    EXPECT_EQ(Log().substr(logBefore),
              "kavrelrun: the web server took none of a request's output for 5 s (--idle-timeout); the request was "
              "ended and its connection closed\n");
    Answer rest;
    stalled->ReadInto(rest);
    EXPECT_FALSE(rest.ended) << "the stalled connection got its END_REQUEST";
}

// Where the POSIX half listens and whom it runs as are the web server's to say on Windows, and
// compiling ahead is the POSIX half's alone.
TEST(FastcgiPipeOptions, WhatOnlyPosixServesIsRefused) {
    const struct {
        const char* arguments;
        const char* logLine;
    } cases[] = {
        {"--listen 127.0.0.1:9000",
         "kavrelrun: on Windows the FastCGI mode listens only on the pipe the web server hands over (no --listen)\n"},
        {"--socket-group www-data",
         "kavrelrun: on Windows the FastCGI mode has no socket of its own to give a group (no --socket-group)\n"},
        {"--user www-data",
         "kavrelrun: on Windows the FastCGI mode runs as the account the web server starts it as (no --user; set the "
         "application pool's identity instead)\n"},
        {"--compile-ahead",
         "kavrelrun: on Windows the FastCGI mode compiles KavrelB.pl's script for each request (no --compile-ahead)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string name = "kavrel-fastcgi-option-" + std::to_string(::GetCurrentProcessId());
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
        ServerSetup setup;
        setup.arguments = c.arguments;
        HANDLE server = StartServer(folder, "\\\\.\\pipe\\" + name, setup);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(::WaitForSingleObject(server, kWaitMs), WAIT_OBJECT_0) << "kavrelrun did not end";
        DWORD code = 0;
        ::GetExitCodeProcess(server, &code);
        EXPECT_EQ(code, 2u);
        EXPECT_EQ(ReadLog(folder), c.logLine);
        EndServer(server, folder);
    }
}

// An interpreter started ahead that could not open KavrelB.pl has said so and ended: the
// request gets perl's words and status.
TEST(FastcgiPipeScript, AMissingKavrelBplEndsTheRequestAsPerlWould) {
    const std::string name = "kavrel-fastcgi-noscript-" + std::to_string(::GetCurrentProcessId());
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    ServerSetup setup;
    setup.withScript = false;
    HANDLE server = StartServer(folder, "\\\\.\\pipe\\" + name, setup);
    ASSERT_NE(server, nullptr);
    const Answer answer = Exchange("\\\\.\\pipe\\" + name, RequestWire({}, "a body no one reads"));
    EXPECT_TRUE(answer.ended) << ReadLog(folder);
    EXPECT_EQ(answer.appStatus, 2u);
    EXPECT_EQ(answer.stdoutText, "");
    EXPECT_EQ(answer.stderrText,
              "Can't open perl script \"KavrelB.pl\": No such file or directory\nkavrelrun: KavrelB.pl exited with status 2\n");
    EndServer(server, folder);
}

unsigned long long CreatedAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The perl.exe processes that the server started: its children, not those of an earlier
// process that had the same id.
std::vector<DWORD> InterpretersOf(HANDLE server) {
    const DWORD parent = ::GetProcessId(server);
    const unsigned long long serverCreated = CreatedAt(server);
    std::vector<DWORD> children;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent || _stricmp(entry.szExeFile, "perl.exe") != 0) continue;
        HANDLE child = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (child == nullptr) continue;
        if (CreatedAt(child) >= serverCreated) children.push_back(entry.th32ProcessID);
        ::CloseHandle(child);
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
        ServerSetup setup;
        setup.extraEnvironment = {"STANDIN_HOLD_AHEAD=1", "_FCGI_SHUTDOWN_EVENT_=" +
                                                              std::to_string(reinterpret_cast<std::uintptr_t>(shutdown))};
        HANDLE server = StartServer(folder, "\\\\.\\pipe\\" + name, setup);
        ASSERT_NE(server, nullptr);
        std::vector<DWORD> ahead;
        for (int waited = 0; waited < 1200 && ahead.size() < 2; ++waited) {  // a minute at most
            ::Sleep(50);
            ahead = InterpretersOf(server);
        }
        ASSERT_EQ(ahead.size(), 2u) << "the server did not start its two interpreters within a minute";
        std::vector<HANDLE> interpreters;
        for (DWORD id : ahead) {
            // Under Wine, IsProcessInJob needs more than PROCESS_QUERY_LIMITED_INFORMATION.
            HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
            ASSERT_NE(process, nullptr) << "interpreter " << id;
            interpreters.push_back(process);
            // The server's promise holds from when the interpreter is in its job (born there where
            // the system can, else put there before it runs).
            BOOL inJob = FALSE;
            for (int waited = 0; waited < 1200 && ::IsProcessInJob(process, nullptr, &inJob) && !inJob; ++waited) {
                ::Sleep(50);
            }
            ASSERT_TRUE(inJob) << "interpreter " << id << " was not in a job within a minute";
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
