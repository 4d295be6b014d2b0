// What the host finds on disk before an installation, and how it puts the disk back after a
// failed one, on real folders without the setup library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disk_checks.h"
#include "install_journal.h"
#include "os/file_system.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

std::string PathIn(const test::TempDir& dir, const fs::path& relative) { return (dir.path() / relative).string(); }

// Every file and folder under root, with the files' bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path().string());
    }
    return tree;
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(FoldersToMake, ListsTheMissingFoldersOutermostFirstAndStopsAtTheFirstThatExists) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "www");
    struct Case {
        fs::path directory;
        std::vector<fs::path> folders;
    } cases[] = {
        {"", {}},
        {"www", {}},
        {"kavrel", {"kavrel"}},
        {fs::path("www") / "cgi-bin" / "kavrel", {fs::path("www") / "cgi-bin", fs::path("www") / "cgi-bin" / "kavrel"}},
    };
    for (const Case& c : cases) {
        MissingFolders missing = FoldersToMake(PathIn(dir, c.directory));
        std::vector<std::string> expected;
        for (const fs::path& folder : c.folders) expected.push_back(PathIn(dir, folder));
        EXPECT_EQ(missing.error, "") << c.directory;
        EXPECT_EQ(missing.folders, expected) << c.directory;
    }
    EXPECT_EQ(Tree(dir.path()).size(), 1u) << "nothing is made while looking";
}

TEST(FoldersToMake, RefusesAPathThatCannotBeMade) {
    test::TempDir dir;
    WriteFile(dir / "file", "in the way");
    std::string file = dir / "file";
    std::string below = PathIn(dir, fs::path("file") / "kavrel");
    // Relative, and its first folder is missing: there is no folder to begin making it in.
    std::string nowhere = (fs::path(dir.path().filename().string() + "-absent") / "kavrel").string();
    struct Case {
        std::string directory;
        std::string error;
    } cases[] = {
        {file, "cannot make the folder " + file + ": " + file + " is a file, not a folder"},
        {below, "cannot make the folder " + below + ": " + file + " is a file, not a folder"},
        {nowhere, "cannot make the folder " + nowhere + ": nothing of its path exists"},
    };
    for (const Case& c : cases) EXPECT_EQ(FoldersToMake(c.directory).error, c.error);
}

#ifndef _WIN32
TEST(FoldersToMake, RefusesAFolderThatTakesNoNewFiles) {
    test::TempDir dir;
    std::string locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (os::ProbeCreateFileIn(locked) == 0) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "folder permissions do not bind this user";
    }
    MissingFolders missing = FoldersToMake(PathIn(dir, fs::path("locked") / "kavrel"));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(missing.error.rfind("cannot write into the folder " + locked + ": ", 0), 0u) << missing.error;
}
#endif

// A site from an earlier installation, and what a run that then failed did to it.
class InstallJournalTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string www = dir / "www";
    std::string kavrel = dir / "kavrel";
    std::string config = PathIn(dir, fs::path("kavrel") / "kavrel.cfg");
    std::string password = PathIn(dir, fs::path("kavrel") / "kavrel.pwd");
    std::string summary = PathIn(dir, fs::path("kavrel") / "install-summary.txt");
    std::string script = PathIn(dir, fs::path("www") / "main.pl");
    std::string neverWritten = PathIn(dir, fs::path("kavrel") / "never-written.txt");

    void SetUp() override {
        fs::create_directory(kavrel);
        WriteFile(config, "old configuration\n");
        WriteFile(config + ".0", "the user's own backup\n");
        WriteFile(password, "old password\n");
        WriteFile(summary, "old summary\n");
        WriteFile(dir / "kavrel/notes.txt", "not the installation's\n");
    }

    std::string journalPath = PathIn(dir, fs::path("kavrel") / kJournalName);

    std::vector<std::string> Targets() const { return {config, password, summary, script, neverWritten}; }
    JournalScope Scope() const { return {www, kavrel, {}}; }
};

// Larger than several pieces of any streamed read, ending in the middle of one; every byte value.
std::string LargeContent() {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 1024 * 1024 + 17; ++i) bytes += static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

TEST_F(InstallJournalTest, RollBackPutsTheDiskBackAsRecorded) {
    const auto before = Tree(dir.path());
    InstallJournal journal;
    ASSERT_EQ(journal.Record(Targets(), config), "");
    ASSERT_EQ(journal.Keep(journalPath), "");

    // The failed run: a new folder and script, the configuration replaced with a backup of the
    // old one, the summary gone, and unfinished new content left beside the configuration.
    fs::create_directory(www);
    journal.AddCreatedDirectory(www);
    WriteFile(script, "new script\n");
    WriteFile(config + ".1", "old configuration\n");
    WriteFile(config, "new configuration\n");
    fs::remove(summary);
    std::string ours = os::TemporaryNamePrefix(config);
    ASSERT_EQ(ours.back(), '-') << ours;
    std::string unfinished = ours + "0-0";
    WriteFile(unfinished, "half a configu");
    // Another process's unfinished file is that process's to clean up, even when its id begins
    // with this one's (here ten times it).
    std::string othersUnfinished = ours.substr(0, ours.size() - 1) + "0-0-0";
    WriteFile(othersUnfinished, "someone else's");

    InstallJournal::Report report = journal.RollBack();
    EXPECT_EQ(report.failed, std::vector<std::string>{});
    auto after = Tree(dir.path());
    EXPECT_EQ(after.erase("kavrel/" + fs::path(othersUnfinished).filename().string()), 1u);
    EXPECT_EQ(after, before);
    for (const std::string& line : {"restored " + config, "restored " + summary, "removed " + script,
                                    "removed the configuration backup " + config + ".1",
                                    "removed the unfinished file " + unfinished, "removed the folder " + www}) {
        EXPECT_TRUE(Holds(report.undone, line)) << line << " in\n" << testing::PrintToString(report.undone);
    }
    EXPECT_EQ(report.undone.size(), 6u) << "the password, the user's backup and the notes were never touched: "
                                        << testing::PrintToString(report.undone);
}

TEST_F(InstallJournalTest, ARunThatChangedNothingIsPutBackWithoutAWord) {
    const auto before = Tree(dir.path());
    // Before its journal is kept (when Keep fails, say) and after, when each file is compared with its copy.
    for (bool kept : {false, true}) {
        InstallJournal journal;
        ASSERT_EQ(journal.Record(Targets(), config), "");
        if (kept) {
            ASSERT_EQ(journal.Keep(journalPath), "");
        }
        InstallJournal::Report report = journal.RollBack();
        EXPECT_EQ(report.undone, std::vector<std::string>{}) << kept;
        EXPECT_EQ(report.failed, std::vector<std::string>{}) << kept;
        EXPECT_EQ(Tree(dir.path()), before) << kept;
    }
}

// What the next run finds after a run was killed: the journal on disk, read back by Load. The
// old content comes back from the copies, whatever their size and wherever the new content
// first differs from it.
TEST_F(InstallJournalTest, ALoadedJournalPutsEachFileBackFromItsCopy) {
    const std::string large = LargeContent();
    WriteFile(config, large);
    WriteFile(summary, large);
    const auto before = Tree(dir.path());
    {
        InstallJournal journal;
        journal.SetScope(Scope());
        ASSERT_EQ(journal.Record(Targets(), config), "");
        ASSERT_EQ(journal.Keep(journalPath), "");
    }
    std::string changedAtTheEnd = large;
    changedAtTheEnd.back() = static_cast<char>(changedAtTheEnd.back() ^ 1);
    WriteFile(config, changedAtTheEnd);
    WriteFile(summary, large.substr(0, large.size() - 1));  // one byte short
    WriteFile(password, "old password\nand more\n");    // longer

    std::string error;
    InstallJournal loaded = InstallJournal::Load(journalPath, error);
    ASSERT_EQ(error, "");
    InstallJournal::Report report = loaded.RollBack();
    EXPECT_EQ(report.failed, std::vector<std::string>{});
    EXPECT_TRUE(Tree(dir.path()) == before) << "a file differs from what was kept, or the journal is left";
    for (const std::string& path : {config, summary, password}) {
        EXPECT_TRUE(Holds(report.undone, "restored " + path)) << path << " in\n" << testing::PrintToString(report.undone);
    }
}

TEST_F(InstallJournalTest, AJournalWhoseCopyIsGoneIsRefused) {
    InstallJournal journal;
    journal.SetScope(Scope());
    ASSERT_EQ(journal.Record(Targets(), config), "");
    ASSERT_EQ(journal.Keep(journalPath), "");
    const std::string copy = journalPath + ".keep-0";
    ASSERT_TRUE(fs::remove(copy));
    std::string error;
    InstallJournal::Load(journalPath, error);
    EXPECT_EQ(error.rfind("cannot read the copy " + copy + " of " + config + ": ", 0), 0u) << error;
}

TEST_F(InstallJournalTest, RecordRefusesWhatItCannotKeep) {
    // A target it cannot read, and a configuration whose folder it cannot list for backups.
    fs::create_directory(dir.path() / "folder");
    std::string folder = dir / "folder";
    std::string configBehindAFile = PathIn(dir, fs::path("kavrel") / "notes.txt" / "kavrel.cfg");
    struct Case {
        std::vector<std::string> targets;
        std::string configPath;
        std::string errorStart;
    } cases[] = {
        {{config, folder}, config, "cannot read " + folder + " to keep it: "},
        {{config}, configBehindAFile, "cannot list " + PathIn(dir, fs::path("kavrel") / "notes.txt") + ": "},
    };
    for (const Case& c : cases) {
        InstallJournal journal;
        std::string error = journal.Record(c.targets, c.configPath);
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace kavrel::host
