// What only the Windows launcher does: the variable's name in any case, the job that ends the
// interpreter with a killed launcher, and Ctrl-C left to the interpreter.
#include <windows.h>

#include "launcher/launcher_fixture.h"

namespace kavrel::test {
namespace {

using std::filesystem::path;

bool AwaitFile(const path& file, int seconds = 30) {
    for (int waited = 0; waited < seconds * 1000; waited += 20) {
        if (std::filesystem::exists(file)) return true;
        Sleep(20);
    }
    return false;
}

unsigned long RecordedPid(const path& dir) { return std::stoul(ReadFile((dir / "pid").string())); }

// Ends a process that a test left running, whatever the test's outcome.
class Reaper {
public:
    ~Reaper() {
        for (unsigned long pid : pids_) KillProcess(pid);
    }
    unsigned long operator()(unsigned long pid) {
        pids_.push_back(pid);
        return pid;
    }

private:
    std::vector<unsigned long> pids_;
};

TEST_F(LauncherTest, SearchPathVariableIsFoundInAnyCase) {
    TempDir bin;
    const path interpreter = PlaceInterpreter(bin.path());
    Outcome outcome = RunToEnd(Request("Path=" + bin.path().string(), {"STANDIN_STATUS=9"}));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 9u);
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), interpreter));
}

class LauncherJob : public LauncherTest, public testing::WithParamInterface<bool> {};

TEST_P(LauncherJob, KilledLauncherTakesTheInterpreterAndItsChildWithIt) {
    PlaceInterpreter(work.path());
    Launch launch = Request("", {"STANDIN_MODE=hold-with-child"});
    launch.inOuterJob = GetParam();
    Running launcher(launch);
    ASSERT_TRUE(AwaitFile(records / "ready"));
    Reaper reap;
    const unsigned long interpreter = reap(RecordedPid(records.path()));
    const unsigned long child = reap(RecordedPid(records.path() / "child"));
    ASSERT_TRUE(ProcessRuns(interpreter));
    ASSERT_TRUE(ProcessRuns(child));

    launcher.Kill();
    EXPECT_TRUE(ProcessEnds(interpreter, 10));
    EXPECT_TRUE(ProcessEnds(child, 10));
}

TEST_P(LauncherJob, NormalEndLeavesABackgroundChildRunning) {
    PlaceInterpreter(work.path());
    Launch launch = Request("", {"STANDIN_MODE=background", "STANDIN_STATUS=5"});
    launch.inOuterJob = GetParam();
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 5u);
    ASSERT_TRUE(FileExists(records / "child/ready"));
    Reaper reap;
    const unsigned long child = reap(RecordedPid(records.path() / "child"));
    EXPECT_FALSE(ProcessEnds(child, 1));
}

INSTANTIATE_TEST_SUITE_P(StartedAlone, LauncherJob, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(StartedInAJobOfTheServers, LauncherJob, testing::Values(true));

TEST_F(LauncherTest, CtrlCIsLeftToTheInterpreter) {
    PlaceInterpreter(work.path());
    Launch launch = Request("", {"STANDIN_MODE=await-ctrl-c", "STANDIN_STATUS=42"});
    launch.program = BuiltProgram("console_driver");
    launch.arguments = {"\"" + BuiltProgram("kavrelrun").string() + "\""};
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_TRUE(FileExists(records / "ctrl-c"));
    // The launcher outlived the Ctrl-C and ended with the interpreter's status.
    EXPECT_EQ(outcome.status, 42u);
}

}  // namespace
}  // namespace kavrel::test
