// The launcher end to end, started as a web server starts it, with the stand-in interpreter.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "launcher/launcher_fixture.h"

namespace kavrel::test {
namespace {

using std::filesystem::path;

TEST_F(LauncherTest, InterpreterGetsTheScriptAloneWhateverTheLauncherWasGiven) {
    PlaceInterpreter(work.path());
    Launch launch = Request("");
    launch.arguments = {"--help", "other.pl", "KavrelB.pl"};
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(Recorded("args"), kInterpreterArguments);
}

// Outside a request the launcher answers its two options; in a request the same words are a
// query's (ISINDEX), and the interpreter runs as for any other.
TEST_F(LauncherTest, HelpAndVersionOutsideARequestOnly) {
    PlaceInterpreter(work.path());
    struct Case {
        Launch launch;
        std::string outputBegins;
        bool interpreterRuns;
    };
    Launch query = Request("");
    query.arguments = {"--version"};
    const Case cases[] = {
        {ByHand({"--version"}), "kavrelrun (Kavrel) ", false},
        {ByHand({"--help"}), "Usage: kavrelrun", false},
        {query, "standin stdout\n", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(records / "args");
        Outcome outcome = RunToEnd(c.launch);
        SCOPED_TRACE(c.outputBegins);
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 0u);
        EXPECT_EQ(outcome.output.rfind(c.outputBegins, 0), 0u) << outcome.output;
        EXPECT_EQ(InterpreterRan(), c.interpreterRuns);
        if (c.interpreterRuns) {
            EXPECT_EQ(Recorded("args"), kInterpreterArguments);
        }
    }
}

TEST_F(LauncherTest, WorkingDirectoryWinsOverPath) {
    const path here = PlaceInterpreter(work.path());
    TempDir elsewhere;
    PlaceInterpreter(elsewhere.path());
    RunToEnd(Request("PATH=" + JoinPath({elsewhere.path()})));
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), here));
}

TEST_F(LauncherTest, PathIsSearchedInOrderAndTheWorkingDirectoryIsInherited) {
    TempDir dirs;
    const path second = PlaceInterpreter(dirs.path() / "second");
    PlaceInterpreter(dirs.path() / "third");
    Outcome outcome =
        RunToEnd(Request("PATH=" + JoinPath({dirs.path() / "missing", dirs.path() / "second", dirs.path() / "third"})));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), second));
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("cwd"), work.path()));
    EXPECT_EQ(Recorded("args"), kInterpreterArguments);
}

TEST_F(LauncherTest, EnvironmentArrivesAsTheLauncherGotIt) {
    TempDir bin;
    const path interpreter = PlaceInterpreter(bin.path());
    Launch launch = Request("PATH=" + JoinPath({bin.path()}),
                            {"REQUEST_METHOD=POST", "QUERY_STRING=a=1&b=%20", "CONTENT_LENGTH=0", "EMPTY="});
    RunToEnd(launch);
    const std::string throughLauncher = Recorded("env");

    launch.program = interpreter;  // the same request, without the launcher in between
    RunToEnd(launch);
    EXPECT_EQ(throughLauncher, Recorded("env"));
    EXPECT_NE(throughLauncher.find("QUERY_STRING=a=1&b=%20\n"), std::string::npos);
}

TEST_F(LauncherTest, InheritableHandlesAreInherited) {
    PlaceInterpreter(work.path());
    Launch launch = Request("");
    launch.withMarker = true;
    Outcome outcome = RunToEnd(launch);
    EXPECT_EQ(Recorded("marker"), "inherited");
    EXPECT_TRUE(outcome.markerUsed);
}

TEST_F(LauncherTest, RequestBodyArrivesWholeAndOnlyTheInterpreterWrites) {
    PlaceInterpreter(work.path());
    std::string body(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : body) c = static_cast<char>(random());
    body.replace(0, 6, "\r\n\x1A\n\r\0", 6);  // what a text-mode stream would have changed or ended at
    Launch launch = Request("");
    launch.input = body;
    Outcome outcome = RunToEnd(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_TRUE(Recorded("stdin") == body) << "received " << Recorded("stdin").size() << " bytes";
    EXPECT_EQ(outcome.output, "standin stdout\n");
    EXPECT_EQ(outcome.errors, "standin stderr\n");
}

class LauncherStatus : public LauncherTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(LauncherStatus, InterpreterStatusIsTheLaunchersOwn) {
    PlaceInterpreter(work.path());
    Outcome outcome = RunToEnd(Request("", {"STANDIN_STATUS=" + std::to_string(GetParam())}));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, ExpectedStatus(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Statuses, LauncherStatus,
                         testing::Values(0u, 1u, 255u, 256u, 65536u + 7u, 0x12345678u, 0x80000001u, 0xFFFFFFFFu));

// Each case lays out folders and returns the search path, or nullopt for none; the search must
// end with the launcher's failure status and without a word, although `good` holds an interpreter.
struct FailingSearch {
    const char* name;
    std::function<std::optional<std::string>(const path& root, const path& work, const path& good)> layOut;
};

void PrintTo(const FailingSearch& c, std::ostream* os) { *os << c.name; }

class LauncherSearchEnds : public LauncherTest, public testing::WithParamInterface<FailingSearch> {};

TEST_P(LauncherSearchEnds, WithFailureStatusAndNothingWritten) {
    TempDir root;
    const path good = root.path() / "good";
    PlaceInterpreter(good);
    const std::optional<std::string> search = GetParam().layOut(root.path(), work.path(), good);
    Outcome outcome = RunToEnd(Request(search ? "PATH=" + *search : ""));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, kNoInterpreterStatus);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_FALSE(InterpreterRan());
}

path MakeDir(const path& dir) {
    std::filesystem::create_directories(dir);
    return dir;
}

std::string Then(const std::string& first, const path& good) { return first + kListSeparator + good.string(); }

INSTANTIATE_TEST_SUITE_P(Cases, LauncherSearchEnds, testing::Values(
    FailingSearch{"NoInterpreterAnywhere", [](const path& root, const path&, const path&) {
        return "\"" + (root / "missing").string() + "\"" + kListSeparator + MakeDir(root / "empty").string();
    }},
    FailingSearch{"NoSearchPath", [](const path&, const path&, const path&) { return std::optional<std::string>(); }},
    FailingSearch{"EmptySearchPath", [](const path&, const path&, const path&) { return std::string(); }},
    FailingSearch{"DirectoryNamedLikeTheInterpreterInPath", [](const path& root, const path&, const path& good) {
        MakeDir(root / "shadow" / kInterpreterName);
        return Then((root / "shadow").string(), good);
    }},
    FailingSearch{"DirectoryNamedLikeTheInterpreterInTheWorkingDirectory",
                  [](const path&, const path& work, const path& good) {
        MakeDir(work / kInterpreterName);
        return good.string();
    }},
    FailingSearch{"FileThatIsNoProgram", [](const path& root, const path&, const path& good) {
        WriteFile((MakeDir(root / "text") / kInterpreterName).string(), "print 1;\r\n");
        return Then((root / "text").string(), good);
    }},
    FailingSearch{"OverlongEntry", [](const path& root, const path&, const path& good) {
        std::string entry = root.string() + kDirectorySeparator;
        return Then(entry + std::string(kEntryLimit - entry.size(), 'x'), good);
    }},
    FailingSearch{"OverlongJoinedPathToAnInterpreter", [](const path& root, const path&, const path& good) {
        const path dir = root / "deep";
        PlaceInterpreter(dir);
        return Then(PaddedEntry(dir, kJoinedLimit), good);
    }}),
    [](const testing::TestParamInfo<FailingSearch>& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, JoinedPathJustBelowTheLimitIsStarted) {
    TempDir root;
    const path interpreter = PlaceInterpreter(root.path() / "deep");
    Outcome outcome = RunToEnd(Request("PATH=" + PaddedEntry(root.path() / "deep", kJoinedLimit - 1)));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0u);
    ASSERT_TRUE(InterpreterRan());
    EXPECT_TRUE(std::filesystem::equivalent(Recorded("self"), interpreter));
}

}  // namespace
}  // namespace kavrel::test
