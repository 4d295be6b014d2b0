// The POSIX launcher replaces itself with the interpreter; these cases follow from that, and from
// the errors that execv reports.
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "launcher/launcher_fixture.h"

namespace kavrel::test {
namespace {

using std::filesystem::path;

TEST_F(LauncherTest, InterpreterRunsInTheLaunchersProcess) {
    PlaceInterpreter(work.path());
    Running launcher(Request(""));
    Outcome outcome = launcher.Wait();
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(Recorded("pid"), std::to_string(launcher.pid()));
}

TEST_F(LauncherTest, InterpreterEndedBySignalEndsTheLauncherAlike) {
    PlaceInterpreter(work.path());
    Outcome outcome = RunToEnd(Request("", {"STANDIN_MODE=kill-self"}));
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.status, static_cast<std::uint32_t>(SIGTERM));
}

void MakeExecutable(const path& file) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

// Candidates that are not there, each in its own way: the search goes on past them.
struct MissingCandidate {
    const char* name;
    std::function<std::string(const path& root)> entry;
};

void PrintTo(const MissingCandidate& c, std::ostream* os) { *os << c.name; }

class LauncherGoesOn : public LauncherTest, public testing::WithParamInterface<MissingCandidate> {};

TEST_P(LauncherGoesOn, PastCandidatesThatAreNotThere) {
    TempDir root;
    const path good = PlaceInterpreter(root.path() / "good");
    Outcome outcome = RunToEnd(Request("PATH=" + GetParam().entry(root.path()) + ":" + good.parent_path().string()));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), good));
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherGoesOn, testing::Values(
    MissingCandidate{"NoSuchDirectory", [](const path& root) { return (root / "missing").string(); }},
    MissingCandidate{"EntryIsAFile", [](const path& root) {  // ENOTDIR
        WriteFile(root / "file", "");
        return (root / "file").string();
    }},
    MissingCandidate{"SymlinkLoop", [](const path& root) {  // ELOOP
        std::filesystem::create_directories(root / "loop");
        std::filesystem::create_symlink("perl", root / "loop" / "perl");
        return (root / "loop").string();
    }},
    MissingCandidate{"NameLongerThanTheFileSystemTakes", [](const path& root) {  // ENAMETOOLONG
        return (root / std::string(300, 'n')).string();
    }},
    MissingCandidate{"DanglingSymlink", [](const path& root) {
        std::filesystem::create_directories(root / "dangling");
        std::filesystem::create_symlink(root / "nowhere", root / "dangling" / "perl");
        return (root / "dangling").string();
    }}),
    [](const testing::TestParamInfo<MissingCandidate>& info) { return std::string(info.param.name); });

// A folder the web server's user may not enter (one under /root, when the server was started
// from a root shell) holds nothing for the launcher, as for execvp; run as "nobody" so that root's
// right to enter any folder does not hide the refusal.
TEST_F(LauncherTest, FolderThatMayNotBeEnteredIsPassedOver) {
    TempDir root;
    const path locked = PlaceInterpreter(root.path() / "locked").parent_path();
    const path good = PlaceInterpreter(root.path() / "good");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    std::filesystem::permissions(records.path(), std::filesystem::perms::all);
    Launch launch = Request("PATH=" + locked.string() + ":" + good.parent_path().string());
    launch.unprivileged = true;
    Outcome outcome = RunToEnd(launch);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0u) << outcome.errors;
    EXPECT_EQ(outcome.output, "standin stdout\n");
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), good));
}

// The same refusal for the program itself (no execute right, which binds root too) means the
// interpreter is there and may not be run: the search ends.
TEST_F(LauncherTest, InterpreterThatMayNotBeRunEndsTheSearch) {
    TempDir root;
    const path barred = PlaceInterpreter(root.path() / "barred");
    std::filesystem::permissions(barred, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    PlaceInterpreter(root.path() / "good");
    Outcome outcome = RunToEnd(Request("PATH=" + barred.parent_path().string() + ":" + (root.path() / "good").string()));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, kNoInterpreterStatus);
    EXPECT_EQ(outcome.output + outcome.errors, "");
    EXPECT_FALSE(InterpreterRan());
}

TEST_F(LauncherTest, ExecutableFileThatIsNoProgramEndsTheSearch) {
    TempDir root;
    WriteFile(root / "perl", "print 1;\n");  // ENOEXEC: execv does not hand it to a shell
    MakeExecutable(root / "perl");
    PlaceInterpreter(root.path() / "good");
    Outcome outcome = RunToEnd(Request("PATH=" + root.path().string() + ":" + (root.path() / "good").string()));
    EXPECT_EQ(outcome.status, kNoInterpreterStatus);
    EXPECT_EQ(outcome.output + outcome.errors, "");
    EXPECT_FALSE(InterpreterRan());
}

TEST_F(LauncherTest, InterpreterScriptOnPathRunsWithTheScriptAndTheBody) {
    TempDir bin;
    WriteFile(bin / "perl",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"$STANDIN_RECORD_DIR/args\"\n"
              "cat > \"$STANDIN_RECORD_DIR/stdin\"\n"
              "printf 'Content-Type: text/plain\\r\\n\\r\\nfrom the script'\n"
              "exit 42\n");
    MakeExecutable(bin / "perl");
    Launch launch = Request("PATH=/nonexistent:" + bin.path().string() + ":/usr/bin");
    launch.arguments = {"ignored"};
    launch.input = "name=value";
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 42u);
    EXPECT_EQ(Recorded("args"), "KavrelB.pl\n");
    EXPECT_EQ(Recorded("stdin"), "name=value");
    EXPECT_EQ(outcome.output, "Content-Type: text/plain\r\n\r\nfrom the script");
}

// The real interpreter, with a bootstrap script as installation writes it: one statement that
// runs the main script by its path.
class LauncherWithPerl : public LauncherTest {
protected:
    void SetUp() override {
        if (!FileExists("/usr/bin/perl")) GTEST_SKIP() << "no /usr/bin/perl";
        WriteFile(scripts / "kavrel.pl",
                  "binmode STDIN; binmode STDOUT;\n"
                  "read(STDIN, my $body, $ENV{CONTENT_LENGTH});\n"
                  "print \"Content-Type: text/html\\r\\n\\r\\n\";\n"
                  "print \"<p>\", length($body), \" bytes: \", substr($body, 0, 9), \"</p>\";\n"
                  "print \"<p>args: @ARGV; script: $0</p>\";\n"
                  "exit($ENV{KAVREL_STATUS} // 0);\n");
        WriteFile(work / "KavrelB.pl", "do \"" + (scripts / "kavrel.pl") + "\";\n");
    }
    TempDir scripts;
};

TEST_F(LauncherWithPerl, ServesAPostRequest) {
    std::string body = "name=Ann&" + std::string(100000, 'x');
    Launch launch = Request("PATH=/nonexistent:/usr/bin",
                            {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()), "KAVREL_STATUS=3"});
    launch.arguments = {"extra"};
    launch.input = body;
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 3u);
    EXPECT_EQ(outcome.output, "Content-Type: text/html\r\n\r\n<p>100009 bytes: name=Ann&</p><p>args: ; script: KavrelB.pl</p>");
    EXPECT_EQ(outcome.errors, "");
}

TEST_F(LauncherWithPerl, MissingBootstrapScriptIsTheInterpretersToReport) {
    std::filesystem::remove(work / "KavrelB.pl");
    Outcome outcome = RunToEnd(Request("PATH=/usr/bin"));
    ASSERT_TRUE(outcome.exited);
    EXPECT_NE(outcome.status, 0u);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors.find("KavrelB.pl"), std::string::npos) << outcome.errors;
}

}  // namespace
}  // namespace kavrel::test
