// Numbered backups, with the OS layer's calls counted: which name a backup takes, and how many
// names are looked at to find it (none when there is nothing to back up).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/fault_plan.h"
#include "steps/backup.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// The call by which the layer finds out whether a backup name is free: an exclusive create on
// POSIX; on Windows a look at the name before the system's copy.
#ifdef _WIN32
constexpr os::OsCall kNameLook = os::OsCall::Stat;
#else
constexpr os::OsCall kNameLook = os::OsCall::Create;
#endif

enum class Previous { None, File, Folder };

struct BackupCase {
    const char* name;
    Previous previous;     // what stands at the configuration's path
    std::set<int> taken;   // the backup numbers already there
    int slot;              // the number the backup takes, -1 for none
    unsigned namesLooked;  // how many backup names are tried
};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

std::set<int> AllSlots() {
    std::set<int> all;
    for (int n = 0; n < kBackupSlots; ++n) all.insert(n);
    return all;
}

class BackupSlots : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupSlots, TakeTheLowestFreeNumberLookingOnlyWhenThereIsSomethingToKeep) {
    const BackupCase& c = GetParam();
    TempDir dir;
    const std::string config = dir / "kavrel.cfg";
    if (c.previous == Previous::File) WriteFile(config, "previous\r\n");
    if (c.previous == Previous::Folder) std::filesystem::create_directory(config);
    for (int n : c.taken) WriteFile(BackupName(config, n), "backup " + std::to_string(n));

    os::fault::Reset();
    EXPECT_EQ(BackupExistingFile(config), c.slot);

    unsigned looked = 0;
    for (os::OsCall call : os::fault::Calls()) looked += call == kNameLook ? 1 : 0;
    EXPECT_EQ(looked, c.namesLooked);
    if (c.previous == Previous::None) {
        EXPECT_EQ(os::fault::Calls().size(), 1u) << "one look at the configuration, and nothing else";
    }
    for (int n : c.taken) EXPECT_EQ(ReadFile(BackupName(config, n)), "backup " + std::to_string(n));
    if (c.slot >= 0) {
        EXPECT_EQ(ReadFile(BackupName(config, c.slot)), "previous\r\n");
    }
    if (c.previous == Previous::File) {
        EXPECT_EQ(ReadFile(config), "previous\r\n") << "the configuration itself is only read";
    }
    std::size_t expectedFiles = c.taken.size() + (c.previous == Previous::None ? 0 : 1) + (c.slot >= 0 ? 1 : 0);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                     std::filesystem::directory_iterator())),
              expectedFiles)
        << "a backup was made where none was due";
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupSlots,
    ::testing::Values(BackupCase{"FreshInstallation", Previous::None, {}, -1, 0},
                      BackupCase{"FreshInstallationBesideOldBackups", Previous::None, {0, 1, 2}, -1, 0},
                      BackupCase{"FirstBackup", Previous::File, {}, 0, 1},
                      BackupCase{"AfterTwo", Previous::File, {0, 1}, 2, 3},
                      BackupCase{"IntoAGap", Previous::File, {1, 2}, 0, 1},
                      BackupCase{"TheLastName", Previous::File, [] {
                                     std::set<int> taken = AllSlots();
                                     taken.erase(kBackupSlots - 1);
                                     return taken;
                                 }(), kBackupSlots - 1, kBackupSlots},
                      BackupCase{"AllNamesTaken", Previous::File, AllSlots(), -1, kBackupSlots},
                      BackupCase{"AFolderIsNotBackedUp", Previous::Folder, {}, -1, 0}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.name); });

TEST(Backup, ALargeConfigurationIsKeptByteForByte) {
    TempDir dir;
    const std::string config = dir / "kavrel.cfg";
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 5 * 1024 * 1024 + 3; ++i) bytes += static_cast<char>((i * 31 + i / 509) % 256);
    WriteFile(config, bytes);
    ASSERT_EQ(BackupExistingFile(config), 0);
    EXPECT_TRUE(ReadFile(BackupName(config, 0)) == bytes) << "the backup differs from the configuration";
}

#ifndef _WIN32
// A group of this process's other than the one its new files get; none when it has no second.
std::optional<gid_t> SecondGroup() {
    if (::geteuid() == 0) return ::getegid() == 0 ? 1 : 0;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t group : groups) {
        if (group != ::getegid()) return group;
    }
    return std::nullopt;
}

struct AccessCase {
    const char* name;
    mode_t mode;          // the configuration's
    mode_t umask;
    bool groupRefused;    // the system refuses this user the configuration's group
    mode_t backupMode;
    bool backupHasGroup;  // the configuration's group, else the one new files get
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class BackupAccess : public ::testing::TestWithParam<AccessCase> {};

// The web server's group reads the configuration and so its backups; nobody else reads either.
TEST_P(BackupAccess, IsTheConfigurationsModeAndGroupWhateverTheUmask) {
    const AccessCase& c = GetParam();
    std::optional<gid_t> group = SecondGroup();
    if (!group) GTEST_SKIP() << "this user has no second group";
    TempDir dir;
    const std::string config = dir / "kavrel.cfg";
    WriteFile(config, "previous\n");
    ASSERT_EQ(::chown(config.c_str(), static_cast<uid_t>(-1), *group), 0);
    ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);

    const mode_t saved = ::umask(c.umask);
    os::fault::Reset();
    if (c.groupRefused) os::fault::FailCallOf(os::OsCall::ChangeMode, 1, EPERM);
    const int slot = BackupExistingFile(config);
    ::umask(saved);

    ASSERT_EQ(slot, 0);
    struct stat backup {};
    ASSERT_EQ(::lstat(BackupName(config, 0).c_str(), &backup), 0);
    EXPECT_EQ(backup.st_mode & 07777, c.backupMode) << std::oct << (backup.st_mode & 07777);
    EXPECT_EQ(backup.st_gid == *group, c.backupHasGroup);
    EXPECT_EQ(ReadFile(BackupName(config, 0)), "previous\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BackupAccess,
    ::testing::Values(AccessCase{"WebGroupReadsUnderUmask077", 0640, 077, false, 0640, true},
                      AccessCase{"WebGroupReadsUnderUmask022", 0640, 022, false, 0640, true},
                      AccessCase{"Private", 0600, 022, false, 0600, true},
                      AccessCase{"GroupWritable", 0660, 077, false, 0660, true},
                      AccessCase{"NeverWritableByOthers", 0646, 000, false, 0644, true},
                      // The group bits would go to this user's own group: they go instead.
                      AccessCase{"AGroupThisUserMayNotGiveLosesTheGroupBits", 0640, 022, true, 0600, false}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// A backup that could not be given its rights is not left half made.
TEST(Backup, ACopyThatCannotTakeTheConfigurationsRightsIsNotKept) {
    TempDir dir;
    const std::string config = dir / "kavrel.cfg";
    WriteFile(config, "previous\n");
    ASSERT_EQ(::chmod(config.c_str(), 0640), 0);
    os::fault::Reset();
    // The mode is the last thing given, after the group where there is one to give.
    std::optional<gid_t> group = SecondGroup();
    if (group) {
        ASSERT_EQ(::chown(config.c_str(), static_cast<uid_t>(-1), *group), 0);
    }
    os::fault::FailCallOf(os::OsCall::ChangeMode, group ? 2 : 1, EIO);
    EXPECT_EQ(BackupExistingFile(config), -1);
    EXPECT_TRUE(os::fault::Fired());
    EXPECT_EQ(dir.Listing(), "kavrel.cfg");
}
#endif

}  // namespace
}  // namespace kavrel::test
