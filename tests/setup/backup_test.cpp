// Numbered backups, with the OS layer's calls counted: which name a backup takes, and how many
// names are looked at to find it (none when there is nothing to back up).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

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

}  // namespace
}  // namespace kavrel::test
