// Every export, on a handful of scenarios, with each OS-layer call of a clean run failed in turn.
// Whatever fails, the export must not crash, must report failure unless its work is complete,
// must leave every file that was there before as it was unless it completed, must leave no
// temporary file, and must release every descriptor it took.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "file_tree.h"
#include "kavrelsetup.h"
#include "os/fault_plan.h"
#include "support/files.h"
#include "support/settings.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

#ifdef _WIN32
// FailAt takes the platform's native error code: a Win32 error here, an errno value on POSIX.
constexpr int kInjectedError = ERROR_WRITE_FAULT;
#else
constexpr int kInjectedError = EIO;
#endif

// Torture calls prepare and run once for the clean run and once more for each failed call, every
// time in a new folder, so both must do the same work each time or the call numbers stop matching.
struct Scenario {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::function<int(const TempDir&)> run;
    std::function<bool(int)> completed;  // the result that says the whole job was done
};

bool ReturnedZero(int result) { return result == 0; }
// 31 is still a failure and 32 is the first result that counts as started, unlike the exports that
// return 0 for success.
bool Started(int result) { return result > 31; }

// Backups are a harmless loss: a build that could not keep one still completes.
bool IsBackupName(const std::string& name) {
    // In "kavrel.cfg.12" the last dot is at index 10 and only digits follow, so it matches;
    // "kavrel.cfg.1.2" has its last dot at 12 and does not.
    std::string::size_type dot = name.rfind('.');
    return name.rfind("kavrel.cfg.", 0) == 0 && dot == 10 &&
           name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

bool HasTemporaryFile(const FileTree& tree) {
    for (const auto& [name, bytes] : tree) {
        if (name.find(".kavrel-new-") != std::string::npos) return true;
    }
    return false;
}

// Whether after holds the clean run's whole result, allowing only a missing new backup.
bool HoldsCompleteResult(const FileTree& before, const FileTree& after, const FileTree& clean) {
    // An extra file fails here just as a changed one does, since every name must also exist in the
    // clean result.
    for (const auto& [name, bytes] : after) {
        auto expected = clean.find(name);
        if (expected == clean.end() || expected->second != bytes) return false;
    }
    for (const auto& [name, bytes] : clean) {
        // Only a backup this run should have added may be missing; one that was there before the
        // run must still be there.
        if (after.count(name) == 0 && !(IsBackupName(name) && before.count(name) == 0)) return false;
    }
    return true;
}

// Whether every file of before is untouched; new files may only be complete new backups.
bool KeepsEarlierFiles(const FileTree& before, const FileTree& after, const FileTree& clean) {
    // A file that is gone counts as changed.
    for (const auto& [name, bytes] : before) {
        auto now = after.find(name);
        if (now == after.end() || now->second != bytes) return false;
    }
    for (const auto& [name, bytes] : after) {
        if (before.count(name) != 0) continue;
        auto expected = clean.find(name);
        // A new backup must hold the same bytes as in the clean run, so a half-written one is not
        // accepted.
        if (!IsBackupName(name) || expected == clean.end() || expected->second != bytes) return false;
    }
    return true;
}

// Large scenarios repeat one pattern of calls many times: there the first and last calls and a
// sample between them are failed.
std::vector<unsigned> CallsToFail(unsigned calls) {
    std::vector<unsigned> chosen;
    for (unsigned i = 1; i <= calls; ++i) {
        // Up to 300 calls are all failed. Of 1000, calls 1 to 30 and 941 to 1000 are failed, and
        // between them the multiples of 53 from 53 to 901: 107 runs in all.
        if (calls <= 300 || i <= 30 || i + 60 > calls || i % 53 == 0) chosen.push_back(i);
    }
    return chosen;
}

// The missing-source warning goes to standard error on POSIX; the torture runs keep it quiet.
class QuietStandardError {
public:
    QuietStandardError() {
#ifndef _WIN32
        // Text already buffered must go out while the descriptor still leads to the real standard
        // error.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
#endif
    }
    ~QuietStandardError() {
#ifndef _WIN32
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
#endif
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

std::string Plural(unsigned n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

void Torture(const Scenario& scenario) {
    TempDir clean;
    scenario.prepare(clean);
    FileTree cleanBefore = SnapshotOf(clean.path().string());
    // Reset comes after prepare, so that call 1 is the first call of the run itself.
    os::fault::Reset();
    int cleanResult = scenario.run(clean);
    std::vector<os::OsCall> calls = os::fault::Calls();
    FileTree cleanAfter = SnapshotOf(clean.path().string());
    // With no recorded calls the loop below would do nothing and the test would pass without
    // failing anything.
    ASSERT_FALSE(calls.empty());

    std::map<std::string, unsigned> outcomes;
    std::string callNames;
    // Call numbers start at 1 and the vector at 0, hence calls[i - 1] throughout.
    for (unsigned i : CallsToFail(static_cast<unsigned>(calls.size()))) {
        SCOPED_TRACE(std::string(scenario.name) + ": call " + std::to_string(i) + " (" + os::NameOf(calls[i - 1]) +
                     ") fails");
        TempDir dir;
        scenario.prepare(dir);
        FileTree before = SnapshotOf(dir.path().string());
        // Taken after the folder is prepared, so that only what the run itself leaves open makes a
        // difference. Where descriptors cannot be counted both values are -1 and the check passes.
        int descriptors = OpenDescriptorCount();

        os::fault::Reset();
        os::fault::FailAt(i, kInjectedError);
        int result = scenario.run(dir);
        ASSERT_TRUE(os::fault::Fired()) << "a run takes the same path as the clean run up to its failure";
        // If another call stood at this position, the trace would name the wrong step and the
        // clean result would be no measure for this run.
        ASSERT_EQ(os::fault::Calls()[i - 1], calls[i - 1]);

        FileTree after = SnapshotOf(dir.path().string());
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor leaked";
        EXPECT_FALSE(HasTemporaryFile(after)) << "a temporary file was left behind";
        // Measured against the clean run's folder, not against a fixed expectation: the clean run
        // defines what a whole result is.
        bool complete = HoldsCompleteResult(before, after, cleanAfter);
        if (scenario.completed(result)) {
            EXPECT_TRUE(complete) << "reported success without the whole result";
            // HoldsCompleteResult lets a missing new backup pass, so full equality with the clean
            // folder is what tells the two outcomes apart.
            ++outcomes[complete && after == cleanAfter ? "completed" : "completed without a new backup"];
        } else {
            EXPECT_TRUE(KeepsEarlierFiles(before, after, cleanAfter)) << "a failure changed earlier files";
            EXPECT_FALSE(scenario.completed(result));
            ++outcomes["failed, files as before"];
        }
        // Names are added only while the text is under 400 characters, which keeps the printed
        // line short for scenarios with many calls.
        if (callNames.size() < 400) callNames += std::string(callNames.empty() ? "" : " ") + os::NameOf(calls[i - 1]);
    }
    std::string summary;
    // The map sorts the outcomes by name, giving for example "3 runs completed, 9 runs failed,
    // files as before".
    for (const auto& [outcome, count] : outcomes) summary += (summary.empty() ? "" : ", ") + Plural(count, "run") + " " + outcome;
    std::printf("[torture] %s: clean result %d, %s (%s); %s\n", scenario.name, cleanResult,
                Plural(static_cast<unsigned>(calls.size()), "call").c_str(), callNames.c_str(), summary.c_str());
    (void)cleanBefore;
}

std::string ProgramDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    std::string program(path, ::GetModuleFileNameA(nullptr, path, MAX_PATH));
#else
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
#endif
    // Keeps the trailing separator, so that a file name can be appended directly: "/build/torture"
    // gives "/build/". Both kinds of slash are accepted.
    return program.substr(0, program.find_last_of("\\/") + 1);
}

// A started program that writes its report into a folder of its own, outside the snapshots.
const std::string& Recorder() {
    // Static, so the folder outlives the single runs; it is declared before path because path's
    // initializer uses it.
    static TempDir folder;
    // The copy is made once, at the first call, which falls in a scenario's clean run; later runs
    // only read the path. If copying throws, the next call tries again.
    static std::string path = [] {
        std::string copy = folder / KAVREL_ARGV_RECORDER_NAME;
        std::filesystem::copy_file(ProgramDirectory() + KAVREL_ARGV_RECORDER_NAME, copy);
        return copy;
    }();
    return path;
}

const std::string kTemplate = "#!/usr/bin/perl\r\n$your_name\r\n$kavrelRoot\r\n$sm_loc\r\n1;\r\n";

void WriteBackups(const TempDir& dir, int count) {
    // Each backup has its own content, so one that is overwritten or renumbered shows in the
    // snapshots: a count of 2 writes "backup 0" and "backup 1".
    for (int n = 0; n < count; ++n) WriteFile(dir / ("kavrel.cfg." + std::to_string(n)), "backup " + std::to_string(n));
}

int BuildConfig(const TempDir& dir) {
    InstallSettings settings = SampleSettings();
    // The output name matters: IsBackupName recognises only backups of kavrel.cfg.
    return KaBuildConfigFile((dir / "kavrel.tpl").c_str(), (dir / "kavrel.cfg").c_str(), &settings);
}

int PlaceScript(const TempDir& dir) {
    char header[] = "#!C:\\perl\\bin\\perl.exe\r\n";
    // Ends with this function, so the descriptor it saved is closed again before Torture counts.
    QuietStandardError quiet;
    return KaInstallKavrelFile((dir / "source.pl").c_str(), (dir / "main.pl").c_str(), header);
}

const Scenario kScenarios[] = {
    {"KaBuildConfigFile fresh install", [](const TempDir& d) { WriteFile(d / "kavrel.tpl", kTemplate); }, BuildConfig,
     ReturnedZero},
    {"KaBuildConfigFile reinstall over a configuration with backups",
     [](const TempDir& d) {
         WriteFile(d / "kavrel.tpl", kTemplate);
         WriteFile(d / "kavrel.cfg", "previous configuration\r\n");
         // These two are part of the state before the run, so the allowance for a lost backup does
         // not cover them.
         WriteBackups(d, 2);
     },
     BuildConfig, ReturnedZero},
    {"KaBuildConfigFile missing template",
     [](const TempDir& d) { WriteFile(d / "kavrel.cfg", "previous configuration\r\n"); }, BuildConfig, ReturnedZero},
    {"KaBuildConfigFile with all 500 backups taken",
     [](const TempDir& d) {
         WriteFile(d / "kavrel.tpl", kTemplate);
         WriteFile(d / "kavrel.cfg", "previous configuration\r\n");
         // Takes the numbers 0 to 499.
         WriteBackups(d, 500);
     },
     BuildConfig, ReturnedZero},
    {"KaInstallKavrelFile fresh install", [](const TempDir& d) { WriteFile(d / "source.pl", "print 1;\n"); },
     PlaceScript, ReturnedZero},
    {"KaInstallKavrelFile over an existing script",
     [](const TempDir& d) {
         // 70000 bytes are more than 65536, so a copy through a buffer of 64 KiB or less needs
         // several passes, and a failure can also strike in the middle.
         WriteFile(d / "source.pl", std::string(70000, 'x'));
         WriteFile(d / "main.pl", "old script");
     },
     PlaceScript, ReturnedZero},
#ifndef _WIN32  // a real box waits for its answer
    {"KaInstallKavrelFile missing source", [](const TempDir& d) { WriteFile(d / "main.pl", "old script"); },
     PlaceScript, [](int result) { return result == 1; }},
#endif
    {"KaInstallBootStrap over an existing bootstrap",
     [](const TempDir& d) { WriteFile(d / "KavrelB.pl", "do \"/old/main.pl\""); },
     [](const TempDir& d) {
         char script[] = "C:\\www\\kavrel\\main.pl";
         return KaInstallBootStrap((d / "KavrelB.pl").c_str(), script);
     },
     ReturnedZero},
    {"KaStorePassword over a longer password file",
     [](const TempDir& d) { WriteFile(d / "password", "an older, longer password"); },
     [](const TempDir& d) { return KaStorePassword((d / "password").c_str(), "s3cret"); }, ReturnedZero},
    {"KaCreateInstallSummaryFile over an existing summary",
     [](const TempDir& d) { WriteFile(d / "summary.txt", "old summary"); },
     [](const TempDir& d) {
         InstallSettings settings = SampleSettings();
         return KaCreateInstallSummaryFile((d / "summary.txt").c_str(), &settings);
     },
     ReturnedZero},
    {"KaSilentExec", [](const TempDir&) {}, [](const TempDir&) { return KaSilentExec((Recorder() + " one two").c_str()); },
     Started},
    {"KaMailSummaryFile", [](const TempDir& d) { WriteFile(d / "summary.txt", "summary"); },
     [](const TempDir& d) {
         // Only the launch is judged; what the recorder writes lies outside the scenario's folder
         // and is not compared.
         return KaMailSummaryFile(Recorder().c_str(), (d / "summary.txt").c_str(), "Kavrel installed",
                                  "admin@example.com");
     },
     Started},
};

class TortureTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(TortureTest, EveryOsCallFailedInTurn) { Torture(GetParam()); }

// ValuesIn copies the scenarios while static objects are being initialised, so kScenarios must be
// defined above this point.
INSTANTIATE_TEST_SUITE_P(Exports, TortureTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 // GoogleTest does not allow spaces in test names and needs them
                                 // unique, so scenario names must differ in letters or digits:
                                 // "KaBuildConfigFile missing template" becomes
                                 // "KaBuildConfigFilemissingtemplate".
                                 if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace kavrel::test
