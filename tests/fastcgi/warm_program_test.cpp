// The warm interpreter's program on its own, with the real perl, through the OS layer that
// starts it: each request runs KavrelB.pl as perl's main program, ends as it would under CGI,
// and a kill reaches every process the request made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/posix/channel.h"
#include "os/posix/warm_interpreter.h"
#include "support/temp_dir.h"
#include "warm_program.h"

namespace kavrel::fastcgi {
namespace {

constexpr const char* kPerl = "/usr/bin/perl";

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Answer {
    std::string output, error;
    int waitStatus = -1;
};

class WarmProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPerl, X_OK) != 0) GTEST_SKIP() << "no " << kPerl;
        // perl opens its main script as it starts, before the program runs.
        Write(In("KavrelB.pl"), "print 'placeholder';\n");
        ASSERT_EQ(interpreter_.Start(kPerl, kWarmProgram, "KavrelB.pl", folder_.path().string()), 0);
    }

    std::string In(const std::string& name) const { return folder_ / name; }

    // Hands one request over; with `control` the test speaks to the interpreter meanwhile.
    int Submit(os::WarmInterpreter::RequestStreams& streams, const std::vector<std::string>& environment = {}) {
        return interpreter_.Submit(environment, streams);
    }

    // Reads the request's streams to their end and the interpreter's answer.
    Answer Finish(os::WarmInterpreter::RequestStreams& streams) {
        Answer answer;
        streams.input.Close();
        std::string control;
        char buffer[4096];
        while (streams.output.IsOpen() || streams.error.IsOpen() || control.find('\n') == std::string::npos) {
            std::vector<os::Readiness> wait{{&streams.output, true, false},
                                            {&streams.error, true, false},
                                            {&interpreter_.Control(), control.find('\n') == std::string::npos, false}};
            os::WaitForChannels(wait, 60000);
            std::string* into[] = {&answer.output, &answer.error, &control};
            os::Channel* channels[] = {&streams.output, &streams.error, &interpreter_.Control()};
            bool any = false;
            for (int i = 0; i < 3; ++i) {
                if (!wait[i].readable) continue;
                any = true;
                const auto io = channels[i]->ReadSome(buffer, sizeof buffer);
                into[i]->append(buffer, io.count);
                if (io.count == 0 && (io.ended || io.error)) {
                    if (i == 2) return answer;  // the interpreter is gone
                    channels[i]->Close();
                }
            }
            if (!any) ADD_FAILURE() << "no answer within a minute";
            if (!any) return answer;
        }
        if (control.rfind("status ", 0) == 0) answer.waitStatus = std::stoi(control.substr(7));
        return answer;
    }

    Answer Run(const std::string& script, const std::vector<std::string>& environment = {}) {
        Write(In("KavrelB.pl"), script);
        os::WarmInterpreter::RequestStreams streams;
        EXPECT_EQ(Submit(streams, environment), 0);
        return Finish(streams);
    }

    test::TempDir folder_;
    os::WarmInterpreter interpreter_;
};

// Running, or stopped: not ended. An ended process that its parent (the interpreter) has not
// reaped yet is a zombie, and is as gone as a reaped one.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// A process the request left behind, by the id it wrote to a mark file.
pid_t MarkedProcess(const std::string& path) {
    const std::string text = Read(path);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Waits (bounded) for the process to be gone; it is not this test's child, so kill(0) tells.
bool GoneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(WarmProgram, TheScriptRunsAsPerlsMainProgram) {
    const Answer answer = Run(
        "print join('|', __FILE__, $0, defined $^S ? $^S : 'undef', (caller) ? 'called' : 'top', "
        "scalar(grep { $_ eq './KavrelB.pl' } keys %INC), exists $main::{BEGIN} ? 'BEGIN' : '-', $ENV{ONLY}, "
        "scalar(keys %ENV), time - $^T < 5 ? 'fresh' : 'stale'), \"\\n\";\n"
        "__END__\nnot code\n",
        {"ONLY=this"});
    EXPECT_EQ(answer.output, "KavrelB.pl|KavrelB.pl|0|top|0|-|this|1|fresh\n");
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.waitStatus, 0);
}

TEST_F(WarmProgram, EndsAsPerlEndsAScript) {
    const struct {
        const char* script;
        int waitStatus;
        const char* error;
    } cases[] = {
        {"exit 3;\n", 3 << 8, ""},
        {"die \"gone\\n\";\n", 255 << 8, "gone\n"},
        {"$! = 5; die \"with errno\\n\";\n", 5 << 8, "with errno\n"},
        {"local $SIG{__DIE__} = sub { print STDERR \"handler sees \", ($^S ? 1 : 0), \"\\n\" }; die \"x\\n\";\n",
         255 << 8, "handler sees 0\nx\n"},
        {"sub {\n", 255 << 8,
         "Missing right curly or square bracket at KavrelB.pl line 1, at end of line\n"
         "syntax error at KavrelB.pl line 1, at EOF\n"
         "Execution of KavrelB.pl aborted due to compilation errors.\n"},
        {"kill 'TERM', $$; sleep 5;\n", SIGTERM, ""},
    };
    for (const auto& c : cases) {
        const Answer answer = Run(c.script);
        EXPECT_EQ(answer.waitStatus, c.waitStatus) << c.script;
        EXPECT_EQ(answer.error, c.error) << c.script;
    }
}

TEST_F(WarmProgram, EachRequestReadsTheScriptAsItIsNow) {
    EXPECT_EQ(Run("print 'first';\n").output, "first");
    EXPECT_EQ(Run("print 'second, and longer than the first';\n").output, "second, and longer than the first");
    unlink(In("KavrelB.pl").c_str());
    os::WarmInterpreter::RequestStreams streams;
    ASSERT_EQ(Submit(streams), 0);
    const Answer missing = Finish(streams);
    EXPECT_EQ(missing.waitStatus, 2 << 8);
    EXPECT_EQ(missing.error, "Can't open perl script \"KavrelB.pl\": No such file or directory\n");
}

// The descriptors a request may have: 0, 1, 2 and what the test itself inherited without
// close-on-exec, but 3, where the interpreter has its control channel.
std::string DescriptorsAProgramInherits() {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (fd <= 2 || (fd != 3 && flags >= 0 && !(flags & FD_CLOEXEC))) fds.push_back(fd);
    }
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int fd : fds) text += (text.empty() ? "" : ",") + std::to_string(fd);
    return text + "\n";
}

TEST_F(WarmProgram, NothingOfTheInterpreterIsOpenInTheRequest) {
    const Answer answer = Run(
        "opendir(my $d, '/proc/self/fd') or exit 9; my @fds = sort { $a <=> $b } grep { /^\\d+$/ } readdir $d;\n"
        "print join(',', grep { $_ != fileno $d } @fds), \"\\n\";\n");
    EXPECT_EQ(answer.output, DescriptorsAProgramInherits());
}

TEST_F(WarmProgram, ABackgroundProcessWithoutTheStreamsDoesNotHoldTheAnswer) {
    const std::string mark = In("sleeper");
    const Answer answer = Run("if (!fork) { close STDIN; close STDOUT; close STDERR; open my $m, '>', '" + mark +
                              ".part'; print $m $$; close $m; rename '" + mark + ".part', '" + mark +
                              "'; sleep 600; exit 0 }\n"
                              "sleep 1 until -e '" + mark + "'; print 'page';\n");
    EXPECT_EQ(answer.output, "page");
    EXPECT_EQ(answer.waitStatus, 0);
    const pid_t sleeper = MarkedProcess(mark);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(Alive(sleeper));
    kill(sleeper, SIGKILL);
}

TEST_F(WarmProgram, AKillEndsTheRequestAndEveryProcessItMade) {
    // One child stays in the request's group, one leaves it with setsid, one is orphaned by a
    // parent that exits at once (it waits until it has lost that parent); the script then waits
    // to be killed.
    const std::string marks = In("pid");
    Write(In("KavrelB.pl"),
          "use POSIX 'setsid';\n"
          "sub mark { my ($name) = @_; open my $m, '>', \"" + marks + ".$name.part\"; print $m $$; close $m;"
          " rename \"" + marks + ".$name.part\", \"" + marks + ".$name\" }\n"
          "if (!fork) { mark('group'); sleep 600; exit }\n"
          "if (!fork) { setsid(); mark('session'); sleep 600; exit }\n"
          "if (!fork) { my $middle = $$; if (!fork) { setsid();"
          " select(undef, undef, undef, 0.01) while getppid() == $middle; mark('orphan'); sleep 600 } exit }\n"
          "mark('script'); sleep 600;\n");
    os::WarmInterpreter::RequestStreams streams;
    ASSERT_EQ(Submit(streams), 0);
    std::vector<pid_t> made;
    for (const char* name : {"script", "group", "session", "orphan"}) {
        const std::string mark = marks + "." + name;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(mark.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        made.push_back(MarkedProcess(mark));
        ASSERT_GT(made.back(), 0) << "no mark from the " << name << " process";
    }
    static const char kKill[] = "kill\n";
    ASSERT_EQ(interpreter_.Control().WriteSome(kKill, sizeof kKill - 1).count, sizeof kKill - 1);
    const Answer answer = Finish(streams);
    EXPECT_EQ(answer.waitStatus, SIGKILL);
    for (pid_t pid : made) EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(60))) << pid << " outlived the kill";
    // The slot serves on.
    EXPECT_EQ(Run("print 'after';\n").output, "after");
}

// What a request's process inherits of its slot's state: the parent-death signal, the signal
// dispositions and mask are to be as under `perl KavrelB.pl`; its process group its own, so that
// a kill reaches all it made.
TEST_F(WarmProgram, TheRequestsProcessIsAsPerlStartedOnTheScript) {
    const std::string script =
        "my $death = pack('i', -1); syscall(" + std::to_string(SYS_prctl) + ", 2, $death);\n"  // PR_GET_PDEATHSIG
        "print 'parent-death signal ', unpack('i', $death), \"\\n\";\n"
        "print 'own group ', (getpgrp() == $$ ? 'yes' : 'no'), \"\\n\";\n"
        "open my $status, '<', '/proc/self/status' or die; print grep { /^Sig(Blk|Ign|Cgt):/ } <$status>;\n";
    // perl itself ignores SIGFPE and nothing else; this test started with nothing ignored, and
    // the interpreter passes on what was ignored at the start (nothing) but SIGPIPE.
    std::ifstream own("/proc/self/status");
    std::string line, ignoredHere;
    while (std::getline(own, line)) {
        if (line.rfind("SigIgn:", 0) == 0) ignoredHere = line;
    }
    if (ignoredHere != "SigIgn:\t0000000000000000") GTEST_SKIP() << "started with signals ignored: " << ignoredHere;
    const std::string expected =
        "parent-death signal 0\nown group yes\n"
        "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000080\nSigCgt:\t0000000000000000\n";
    for (int request = 0; request < 3; ++request) {  // the children forked at the start and later
        const Answer answer = Run(script);
        EXPECT_EQ(answer.output, expected) << "request " << request;
        EXPECT_EQ(answer.waitStatus, 0);
    }
}

TEST_F(WarmProgram, AKillSparesWhatAnEarlierRequestLeftRunning) {
    // The earlier request leaves a process in a session of its own, orphaned (it came back to the
    // interpreter), and ends as soon as it is there: the next child is forked a moment later,
    // often in the same clock tick, the unit of a process's start time.
    const std::string left = In("left");
    const Answer first = Run(
        "use POSIX 'setsid';\n"
        "if (!fork) { my $middle = $$; if (!fork) { setsid(); close STDOUT; close STDERR;"
        " select(undef, undef, undef, 0.01) while getppid() == $middle;"
        " open my $m, '>', '" + left + ".part'; print $m $$; close $m; rename '" + left + ".part', '" + left + "';"
        " sleep 600 } exit }\n"
        "wait; select(undef, undef, undef, 0.001) until -e '" + left + "'; print 'left';\n");
    ASSERT_EQ(first.output, "left");
    const pid_t orphan = MarkedProcess(left);
    ASSERT_GT(orphan, 0);
    for (int request = 0; request < 3; ++request) {
        const std::string mark = In("running" + std::to_string(request));
        Write(In("KavrelB.pl"), "open my $m, '>', '" + mark + ".part'; close $m; rename '" + mark + ".part', '" +
                                    mark + "'; sleep 600;\n");
        os::WarmInterpreter::RequestStreams streams;
        ASSERT_EQ(Submit(streams), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(mark.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(access(mark.c_str(), F_OK), 0) << "request " << request << " did not start within a minute";
        static const char kKill[] = "kill\n";
        ASSERT_EQ(interpreter_.Control().WriteSome(kKill, sizeof kKill - 1).count, sizeof kKill - 1);
        EXPECT_EQ(Finish(streams).waitStatus, SIGKILL) << "request " << request;
        EXPECT_TRUE(Alive(orphan)) << "the kill of request " << request << " ended what an earlier one left";
    }
    kill(orphan, SIGKILL);
}

// --compile-ahead: the interpreter has compiled the file KavrelB.pl does before the request.
// Of what it opened for that (the file, what the compile wrote, the main program it gave perl)
// only the DATA handle is open in a request, as in CGI mode, and read from its start.
class CompiledAhead : public WarmProgram {
protected:
    void SetUp() override {
        if (access(kPerl, X_OK) != 0) GTEST_SKIP() << "no " << kPerl;
        Write(In("main.pl"),
              "use warnings; our $compiled_in; BEGIN { $compiled_in = $$ } 'a constant in void context';\n"
              "opendir(my $d, '/proc/self/fd') or exit 9; my @fds = sort { $a <=> $b } grep { /^\\d+$/ } readdir $d;\n"
              "print join(',', grep { $_ != fileno $d && $_ != fileno DATA } @fds), \"\\n\";\n"
              "print $compiled_in == $$ ? 'compiled here' : 'compiled ahead', \"\\n\", <DATA>;\n"
              "__DATA__\nthe data\n");
        Write(In("KavrelB.pl"), "do \"" + In("main.pl") + "\"; die $@ if $@;");
        ASSERT_EQ(interpreter_.Start(kPerl, WarmProgramText(true), "KavrelB.pl", folder_.path().string()), 0);
    }

    Answer Request() {
        os::WarmInterpreter::RequestStreams streams;
        EXPECT_EQ(Submit(streams), 0);
        return Finish(streams);
    }
};

TEST_F(CompiledAhead, OnlyTheDataHandleOfTheCompileIsOpenInARequest) {
    for (int request = 0; request < 2; ++request) {
        const Answer answer = Request();
        EXPECT_EQ(answer.output, DescriptorsAProgramInherits() + "compiled ahead\nthe data\n") << "request " << request;
        EXPECT_EQ(answer.error, "Useless use of a constant (\"a constant in void context\") in void context at " +
                                    In("main.pl") + " line 1.\n")
            << "request " << request;
        EXPECT_EQ(answer.waitStatus, 0);
    }
}

}  // namespace
}  // namespace kavrel::fastcgi
