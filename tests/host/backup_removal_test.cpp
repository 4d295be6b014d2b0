// Old configuration backups removed so that only the newest stay: which ones go (by age, of two
// as old the lower number first), the room made before the configuration is built when every
// name is taken, and the way back for all of them, from the journal in memory and from the one
// on disk after a killed run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install_journal.h"
#include "kavrelsetup.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The backups there before the run, by number, and how many seconds after the first each was
// written: 3 is the oldest, 1 and 4 were written at once, 0 is the newest.
const std::map<int, int> kAges = {{0, 40}, {1, 10}, {2, 30}, {3, 0}, {4, 10}};

struct Site {
    test::TempDir dir;
    std::string config = dir / "kavrel.cfg";
    std::string journalPath = dir / kJournalName;

    std::string Backup(int n) const { return config + "." + std::to_string(n); }

    // kAges, and with everyTaken the other names up to the last, all newer than those.
    void Make(bool configThere, bool everyTaken) {
        if (configThere) WriteFile(config, "the configuration\n");
        const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (int n = 0; n < (everyTaken ? KAVREL_BACKUP_COUNT : 5); ++n) {
            WriteFile(Backup(n), "backup " + std::to_string(n) + "\n");
            const int age = kAges.count(n) != 0 ? kAges.at(n) : 100;
            fs::last_write_time(Backup(n), start + std::chrono::seconds(age));
        }
    }

    // Every file with its bytes and modification time.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> Files() const {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            files[entry.path().filename().string()] = {ReadFile(entry.path().string()), fs::last_write_time(entry.path())};
        }
        return files;
    }
};

struct RemovalCase {
    const char* name;
    int keep;
    bool configThere;         // so that the run makes a backup
    bool everyTaken;          // all the backup names are taken
    std::vector<int> first;   // set aside before the configuration is built
    std::vector<int> removed; // the earlier backups that go, in this order
    int newBackup;            // the name the run's own backup takes, -1 for none
    bool ownRemoved;          // the run's own backup goes too
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

const RemovalCase kRemovalCases[] = {
    // Three of the old ones stay beside the new one; of 1 and 4, as old, 1 goes.
    {"KeepFour", 4, true, false, {}, {3, 1}, 5, false},
    {"KeepNone", 0, true, false, {}, {3, 1, 4, 2, 0}, 5, true},
    // With no configuration to keep, four of the old ones stay.
    {"KeepFourWithNoBackupDue", 4, false, false, {}, {3}, -1, false},
    {"KeepMoreThanThereAre", 10, true, false, {}, {}, 5, false},
    // The oldest goes first, and the library takes its name.
    {"EveryNameTaken", KAVREL_BACKUP_COUNT - 1, true, true, {3}, {3, 1}, 3, false},
};

class BackupRemoval : public ::testing::TestWithParam<std::tuple<RemovalCase, bool>> {};

TEST_P(BackupRemoval, KeepsTheNewestAndPutsEveryOneBackOnRollBack) {
    const RemovalCase& c = std::get<0>(GetParam());
    const bool killed = std::get<1>(GetParam());  // put back from the journal on disk
    Site site;
    site.Make(c.configThere, c.everyTaken);
    const auto before = site.Files();
    auto names = [&](const std::vector<int>& numbers) {
        std::vector<std::string> paths;
        for (int n : numbers) paths.push_back(site.Backup(n));
        return paths;
    };

    InstallJournal journal;
    journal.SetScope({site.dir / "www", site.dir.path().string(), {}});
    ASSERT_EQ(journal.Record({site.config}, site.config), "");
    ASSERT_EQ(journal.PlanBackupRemoval(c.keep, c.configThere), "");
    ASSERT_EQ(journal.Keep(site.journalPath), "");

    std::vector<std::string> moved;
    ASSERT_EQ(journal.MakeRoomForBackup(moved), "");
    EXPECT_EQ(moved, names(c.first));
    // The library's backup, under the lowest free name.
    if (c.newBackup >= 0) {
        ASSERT_FALSE(fs::exists(site.Backup(c.newBackup)));
        WriteFile(site.Backup(c.newBackup), "the configuration\n");
        std::string made;
        EXPECT_EQ(journal.NewBackupMissing(&made), "");
        EXPECT_EQ(made, site.Backup(c.newBackup));
    }
    std::vector<std::string> removed;
    std::string own;
    ASSERT_EQ(journal.RemoveOldBackups(removed, own), "");
    EXPECT_EQ(removed, names(c.removed));
    EXPECT_EQ(own, c.ownRemoved ? site.Backup(c.newBackup) : "");
    for (const std::string& path : removed) {
        if (path != site.Backup(c.newBackup)) {
            EXPECT_FALSE(fs::exists(path)) << path << " is still there";
        }
    }

    InstallJournal::Report report;
    if (killed) {
        std::string error;
        InstallJournal loaded = InstallJournal::Load(site.journalPath, error);
        ASSERT_EQ(error, "");
        report = loaded.RollBack();
    } else {
        report = journal.RollBack();
    }
    EXPECT_EQ(report.failed, std::vector<std::string>{});
    EXPECT_TRUE(site.Files() == before) << "a backup did not come back as it was, or something was left beside it";
}

class BackupsKept : public ::testing::TestWithParam<RemovalCase> {};

// The way forward: the backups set aside go with the journal, and only the newest stay.
TEST_P(BackupsKept, AreOnlyTheNewestOnceTheRunIsOver) {
    const RemovalCase& c = GetParam();
    Site site;
    site.Make(c.configThere, c.everyTaken);
    auto expected = site.Files();
    for (int n : c.removed) expected.erase(fs::path(site.Backup(n)).filename().string());

    InstallJournal journal;
    journal.SetScope({site.dir / "www", site.dir.path().string(), {}});
    ASSERT_EQ(journal.Record({site.config}, site.config), "");
    ASSERT_EQ(journal.PlanBackupRemoval(c.keep, c.configThere), "");
    ASSERT_EQ(journal.Keep(site.journalPath), "");
    std::vector<std::string> moved, removed;
    std::string own;
    ASSERT_EQ(journal.MakeRoomForBackup(moved), "");
    if (c.newBackup >= 0) WriteFile(site.Backup(c.newBackup), "the configuration\n");
    ASSERT_EQ(journal.RemoveOldBackups(removed, own), "");
    std::vector<std::string> leftOver;
    ASSERT_EQ(journal.Forget(leftOver), "");
    EXPECT_EQ(leftOver, std::vector<std::string>{});

    std::map<std::string, std::string> now, wanted;
    for (const auto& [name, file] : site.Files()) now[name] = file.first;
    for (const auto& [name, file] : expected) wanted[name] = file.first;
    if (c.newBackup >= 0 && !c.ownRemoved) wanted[fs::path(site.Backup(c.newBackup)).filename().string()] = "the configuration\n";
    EXPECT_EQ(now, wanted);
}

INSTANTIATE_TEST_SUITE_P(Plans, BackupRemoval, ::testing::Combine(::testing::ValuesIn(kRemovalCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RemovalCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Killed" : "");
                         });
INSTANTIATE_TEST_SUITE_P(Plans, BackupsKept, ::testing::ValuesIn(kRemovalCases),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

TEST(BackupRemovalJournal, AJournalThatSetsAsideAFileOfAnotherNameIsRefused) {
    Site site;
    site.Make(true, false);
    InstallJournal journal;
    journal.SetScope({site.dir / "www", site.dir.path().string(), {}});
    ASSERT_EQ(journal.Record({site.config}, site.config), "");
    ASSERT_EQ(journal.PlanBackupRemoval(4, true), "");
    ASSERT_EQ(journal.Keep(site.journalPath), "");
    // The hold renamed in the journal, the checksum made to match: still not the journal's own.
    std::string text = ReadFile(site.journalPath);
    const std::string hold = site.journalPath + ".keep-aside-0", elsewhere = site.dir / "elsewhere";
    auto hex = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    const std::size_t at = text.find(hex(hold));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, hex(hold).size(), hex(elsewhere));
    std::string lines = text.substr(0, text.rfind("sum "));
    WriteFile(site.journalPath, lines + "sum " + JournalChecksum(lines) + "\nend\n");
    std::string error;
    InstallJournal::Load(site.journalPath, error);
    EXPECT_NE(error.find("names " + elsewhere + " as a backup set aside, which is none of its own"), std::string::npos)
        << error;
}

}  // namespace
}  // namespace kavrel::host
