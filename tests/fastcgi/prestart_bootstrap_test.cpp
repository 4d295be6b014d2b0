// The Windows FastCGI server's bootstrap (prestart_bootstrap.h) run by the real Perl, which the
// Windows builds do not have: perl started with the arguments that the server's command line
// splits into, a request on its standard input, must run KavrelB.pl as `perl KavrelB.pl` run
// with that request's environment and body would (a top-level die, $^S, its names, %INC,
// caller, its exit status); only $^T, the request's start, and the text mode of standard input,
// a Windows perl's, are the bootstrap's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "prestart_bootstrap.h"
#include "rules/windows_command_line.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::fastcgi {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::minutes(2);
constexpr const char* kPerl = "/usr/bin/perl";

struct Outcome {
    bool ended = false;  // within kWait
    int status = -1;     // the exit status, or 128 + the signal
    std::string output, errors;
};

struct PerlStart {
    std::vector<std::string> arguments;    // after perl
    std::vector<std::string> environment;  // the whole of it
    std::string directory;
    std::string input;
    // Writes the input only once perl waits for it and the clock has gone on to a new second,
    // so that a $^T of the process's own start falls before the request's start.
    bool inputInANewSecond = false;
    std::time_t inputSent = 0;  // out: the second the input was written in
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Whether the process waits in a read of its descriptor 0 (the kernel's own account of it);
// nullopt where the kernel does not tell.
std::optional<bool> ReadsStandardInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    if (!in) return std::nullopt;
    std::string number, fd;
    return static_cast<bool>(in >> number >> fd) && number == "0" && fd == "0x0";
}

Outcome RunPerl(PerlStart& run) {
    test::TempDir streams;
    const std::string out = streams / "out", err = streams / "err";
    std::vector<std::string> arguments{"perl"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv = Pointers(arguments), envp = Pointers(run.environment);
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(input[0], 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(121);
        if (chdir(run.directory.c_str()) != 0) _exit(122);
        execve(kPerl, argv.data(), envp.data());
        _exit(123);
    }
    close(input[0]);
    Outcome outcome;
    const auto deadline = Clock::now() + kWait;
    if (run.inputInANewSecond) {
        while (ReadsStandardInput(pid) == false && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::time_t started = std::time(nullptr);
        while (std::time(nullptr) == started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.inputSent = std::time(nullptr);
    signal(SIGPIPE, SIG_IGN);  // perl may end without reading it all
    for (std::size_t at = 0; at < run.input.size();) {
        const ssize_t put = write(input[1], run.input.data() + at, run.input.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
    }
    close(input[1]);
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            outcome.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!outcome.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.output = test::ReadFile(out);
    outcome.errors = test::ReadFile(err);
    return outcome;
}

// The request as the server writes it to the interpreter: a length line, the NAME=VALUE
// entries ended by NULs, the body.
std::string RequestInput(const std::vector<std::string>& environment, const std::string& body) {
    std::string block;
    for (const std::string& entry : environment) block += entry + '\0';
    return std::to_string(block.size()) + "\n" + block + body;
}

// The arguments perl.exe gets from the server's command line, split as its C runtime splits it.
std::vector<std::string> BootstrapArguments() {
    std::vector<std::string> split = SplitCommandLine(PrestartCommandLine());
    split.erase(split.begin());
    return split;
}

// CGI::Carp dates each line it writes.
std::string WithoutDates(const std::string& text) {
    static const std::regex date(R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )");
    return std::regex_replace(text, date, "[date] ");
}

// Takes the line "start N" the probe prints out of its output: N, or -1 without the line.
long long TakeStart(std::string& output) {
    static const std::regex line(R"(start (\d+)\n)");
    std::smatch found;
    if (!std::regex_search(output, found, line)) return -1;
    const long long start = std::stoll(found[1]);
    output = found.prefix().str() + found.suffix().str();
    return start;
}

const std::vector<std::string> kRequestEnvironment = {"REQUEST_METHOD=POST", "QUERY_STRING=a=1&b=2", "EMPTY=",
                                                      "GATEWAY_INTERFACE=CGI/1.1"};
// The server's own environment, which no request may see.
const std::vector<std::string> kServerEnvironment = {"PATH=/usr/bin:/bin", "KAVREL_SERVER_ONLY=1"};

class PrestartBootstrap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::FileExists(kPerl)) GTEST_SKIP() << "no " << kPerl;
        PerlStart probe{{"-MCGI::Carp", "-e", "1"}, {}, folder.path().string(), {}};
        if (RunPerl(probe).status != 0) GTEST_SKIP() << "no CGI::Carp (Debian: libcgi-pm-perl)";
    }

    Outcome Bootstrapped(const std::string& body, bool newSecond = false, std::time_t* sent = nullptr) {
        PerlStart run{BootstrapArguments(), kServerEnvironment, folder.path().string(), RequestInput(kRequestEnvironment, body),
                newSecond};
        Outcome outcome = RunPerl(run);
        if (sent) *sent = run.inputSent;
        return outcome;
    }

    Outcome Plain(const std::string& body) {
        PerlStart run{{kPrestartScript}, kRequestEnvironment, folder.path().string(), body};
        return RunPerl(run);
    }

    test::TempDir folder;
};

TEST_F(PrestartBootstrap, TheCommandLineCarriesTheTextWhole) {
    EXPECT_EQ(std::string(kPrestartPreamble).find('"'), std::string::npos);
    const std::vector<std::string> split = SplitCommandLine(PrestartCommandLine());
    EXPECT_EQ(split, (std::vector<std::string>{"perl.exe", kPrestartPreamble, kPrestartScript}));
}

// Each KavrelB.pl runs after the bootstrap as it runs alone: the same output, errors and status.
TEST_F(PrestartBootstrap, KavrelBplRunsAsPerlsMainProgram) {
    const struct {
        const char* name;
        const char* script;
        std::string body;
        std::vector<std::string> holds;  // in the output: what the case is about
        int status;
    } cases[] = {
        {"its names and what perl has loaded",
         "print qq{start $^T\\n};\n"
         "print qq{file }, __FILE__, qq{ line }, __LINE__, qq{ \\$0 $0\\n};\n"
         "print qq{caller }, (defined(caller) ? 'some' : 'none'), qq{\\n};\n"
         "print qq{INC [}, join(',', sort keys %INC), qq{]\\n};\n"
         "print qq{ARGV [@ARGV] \\$. }, defined $. ? $. : 'undef', qq{ \\$@ [$@] \\$! }, 0 + $!, qq{ \\$? $?\\n};\n"
         "print qq{ENV }, join(',', map { qq{$_=$ENV{$_}} } sort keys %ENV), qq{\\n};\n"
         "print qq{main }, join(',', map { unpack('H*', $_) } sort keys %main::), qq{\\n};\n",
         "",
         {"file KavrelB.pl line 2 $0 KavrelB.pl\n", "caller none\n", "INC []\n", "ARGV [] $. undef $@ [] $! 0 $? 0\n",
          "ENV EMPTY=,GATEWAY_INTERFACE=CGI/1.1,QUERY_STRING=a=1&b=2,REQUEST_METHOD=POST\n"},
         0},
        {"a die under CGI::Carp's fatalsToBrowser",
         "use CGI::Carp qw(fatalsToBrowser);\n"
         "my $carp = $SIG{__DIE__};\n"
         "$SIG{__DIE__} = sub { print qq{dying with \\$^S }, defined $^S ? $^S : 'undef', qq{\\n}; $carp->(@_) };\n"
         "print qq{Content-Type: text/plain\\r\\n\\r\\nbefore\\n};\n"
         "die qq{the database is gone\\n};\n",
         "",
         {"dying with $^S 0\n", "<h1>Software error:</h1>", "KavrelB.pl: the database is gone"},
         255},
        {"a die with $! set", "$! = 5; die qq{with an errno\\n};\n", "", {}, 5},
        {"an exit", "print qq{partial};\nexit 3;\n", "", {"partial"}, 3},
        {"a syntax error", "print qq{x} 1;\n", "", {}, 255},
        {"its body", "binmode STDIN; my $got = read(STDIN, my $body, 1 << 20);\nprint qq{$got }, unpack('H*', $body), qq{\\n};\n",
         std::string("line\r\nwith a NUL \0 and no end", 29), {"29 6c696e650d0a"}, 0},
        {"its lines of input", "my @lines = <STDIN>;\nprint scalar(@lines), qq{ lines, \\$. $.\\n};\n", "one\ntwo\nthree\n",
         {"3 lines, $. 3\n"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(folder / kPrestartScript, c.script);
        Outcome bootstrapped = Bootstrapped(c.body);
        Outcome plain = Plain(c.body);
        ASSERT_TRUE(bootstrapped.ended && plain.ended) << "perl did not end within two minutes";
        TakeStart(bootstrapped.output);
        TakeStart(plain.output);
        EXPECT_EQ(bootstrapped.status, c.status);
        EXPECT_EQ(bootstrapped.status, plain.status);
        EXPECT_EQ(WithoutDates(bootstrapped.output), WithoutDates(plain.output));
        EXPECT_EQ(WithoutDates(bootstrapped.errors), WithoutDates(plain.errors));
        for (const std::string& part : c.holds) {
            EXPECT_NE(bootstrapped.output.find(part), std::string::npos) << part << " not in:\n" << bootstrapped.output;
        }
    }
}

// The interpreter is started ahead: $^T is when its request came, not when it started.
TEST_F(PrestartBootstrap, StartTimeIsTheRequests) {
    test::WriteFile(folder / kPrestartScript, "print qq{start $^T\\n};\n");
    std::time_t sent = 0;
    Outcome outcome = Bootstrapped("", true, &sent);
    ASSERT_TRUE(outcome.ended);
    EXPECT_GE(TakeStart(outcome.output), static_cast<long long>(sent)) << "$^T is the interpreter's start";
}

// What a Windows perl gives a script: standard input in text mode.
TEST_F(PrestartBootstrap, StandardInputIsInTextMode) {
    test::WriteFile(folder / kPrestartScript,
                    "print join(',', PerlIO::get_layers(STDIN)), qq{\\n};\nmy $line = <STDIN>;\n"
                    "print unpack('H*', $line), qq{\\n};\n");
    const Outcome outcome = Bootstrapped("one\r\ntwo");
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.output, "unix,perlio,crlf\n6f6e650a\n");
}

TEST_F(PrestartBootstrap, WhatPerlCannotOpenOrAnInputThatEndsFirstRunsNothing) {
    const Outcome missing = Bootstrapped("");
    ASSERT_TRUE(missing.ended);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.errors, "Can't open perl script \"KavrelB.pl\": No such file or directory\n");
    EXPECT_EQ(missing.errors, Plain("").errors);

    // The server ended before the interpreter's request came.
    test::WriteFile(folder / kPrestartScript, "print qq{ran\\n};\n");
    for (const char* input : {"", "12", "12\nA=1"}) {
        SCOPED_TRACE(std::string("input: ") + input);
        PerlStart run{BootstrapArguments(), kServerEnvironment, folder.path().string(), input};
        const Outcome outcome = RunPerl(run);
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.errors, "");
    }
}

}  // namespace
}  // namespace kavrel::fastcgi
