// The access rights of the files the library writes, through the loaded library (POSIX): a
// replaced file keeps its own rights, never a link target's, never set-uid, set-gid or sticky,
// never writable by everyone; a link is replaced by a new file, its target left alone; backups
// follow the same rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

struct Entry {
    bool exists = false;
    bool link = false;
    mode_t mode = 0;  // the permission bits, set-uid, set-gid and sticky included
};

Entry EntryAt(const std::string& path) {
    struct stat info {};
    Entry entry;
    if (::lstat(path.c_str(), &info) != 0) return entry;
    entry.exists = true;
    entry.link = S_ISLNK(info.st_mode);
    entry.mode = info.st_mode & 07777;
    return entry;
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// A file with exactly these rights; false when this user may not give them (a set-gid bit for a
// group the user is not in, for example).
bool MakeFileWithMode(const std::string& path, const std::string& bytes, mode_t mode) {
    WriteFile(path, bytes);
    return ::chmod(path.c_str(), mode) == 0 && EntryAt(path).mode == mode;
}

// The exports that replace a file, each writing the file it writes in the root folder.
struct Writer {
    const char* name;
    const char* file;
    std::function<int(const TempDir&)> write;
};

const Writer kWriters[] = {
    {"KaStorePassword", "kavrel.pwd",
     [](const TempDir& root) { return Library()->storePassword((root / "kavrel.pwd").c_str(), "s3cret"); }},
    {"KaCreateInstallSummaryFile", "install-summary.txt",
     [](const TempDir& root) {
         InstallSettings record = SampleSettings();
         return Library()->createInstallSummaryFile((root / "install-summary.txt").c_str(), &record);
     }},
    {"KaInstallBootStrap", "KavrelB.pl",
     [](const TempDir& root) {
         char script[] = "C:\\www\\main.pl";
         return Library()->installBootStrap((root / "KavrelB.pl").c_str(), script);
     }},
};

// What stands at the written file's path before the export runs.
struct ModeCase {
    const char* name;
    bool link;       // a symbolic link to a file elsewhere with `mode`, or a file at the path itself
    mode_t mode;
    mode_t umask;
    mode_t written;  // the rights of the file the export leaves at the path
};

const ModeCase kModeCases[] = {
    // A link's target is someone else's file: the new file has the rights of any new file.
    {"LinkToAWorldWritableFile", true, 0666, 022, 0644},
    {"LinkToAWorldWritableFileUnderUmask077", true, 0666, 077, 0600},
    {"LinkToASetUidProgram", true, 04755, 022, 0644},
    {"LinkToASetUidProgramUnderUmask077", true, 04755, 077, 0600},
    // A file of its own keeps its rights, whatever the umask, short of the dangerous bits.
    {"PrivateFile", false, 0600, 022, 0600},
    {"PrivateFileUnderUmask077", false, 0600, 077, 0600},
    {"GroupReadableFile", false, 0640, 077, 0640},
    {"WorldWritableFile", false, 0666, 022, 0664},
    {"WorldWritableFileUnderUmask077", false, 0666, 077, 0664},
    {"SetUidFile", false, 04755, 022, 0755},
    {"SetGidFile", false, 02775, 022, 0775},
    {"StickyFile", false, 01644, 022, 0644},
};

struct ReplacementCase {
    Writer writer;
    ModeCase mode;
};

void PrintTo(const ReplacementCase& c, std::ostream* os) { *os << c.writer.name << " " << c.mode.name; }

class ReplacedFileMode : public ::testing::TestWithParam<ReplacementCase> {};

TEST_P(ReplacedFileMode, IsNeverTakenFromALinkNorWidened) {
    const Writer& w = GetParam().writer;
    const ModeCase& c = GetParam().mode;
    TempDir root;
    TempDir elsewhere;
    std::string path = root / w.file;
    std::string target = elsewhere / "target";
    const std::string targetBytes = "the target's own bytes";
    if (c.link) {
        if (!MakeFileWithMode(target, targetBytes, c.mode)) GTEST_SKIP() << "cannot give " << Octal(c.mode);
        std::filesystem::create_symlink(target, path);
    } else if (!MakeFileWithMode(path, "old content", c.mode)) {
        GTEST_SKIP() << "cannot give " << Octal(c.mode);
    }

    ScopedUmask mask(c.umask);
    ASSERT_EQ(w.write(root), 0);

    Entry written = EntryAt(path);
    ASSERT_TRUE(written.exists);
    EXPECT_FALSE(written.link) << "the link itself is replaced by a file";
    EXPECT_EQ(Octal(written.mode), Octal(c.written));
    EXPECT_NE(ReadFile(path), "old content");
    if (c.link) {
        EXPECT_EQ(ReadFile(target), targetBytes) << "the link's target is not written through";
        EXPECT_EQ(Octal(EntryAt(target).mode), Octal(c.mode)) << "nor are its rights changed";
    }
    EXPECT_EQ(root.Listing(), w.file) << "no temporary file is left";
}

std::vector<ReplacementCase> ReplacementCases() {
    std::vector<ReplacementCase> cases;
    for (const Writer& w : kWriters) {
        for (const ModeCase& c : kModeCases) cases.push_back({w, c});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exports, ReplacedFileMode, ::testing::ValuesIn(ReplacementCases()),
                         [](const ::testing::TestParamInfo<ReplacementCase>& info) {
                             return std::string(info.param.writer.name) + "_" + info.param.mode.name;
                         });

// KaBuildConfigFile copies the previous configuration to kavrel.cfg.0 before it replaces it.
struct BackupCase {
    const char* name;
    bool link;
    mode_t mode;
    mode_t umask;
    mode_t backup;  // the rights of kavrel.cfg.0
    mode_t config;  // the rights of the new kavrel.cfg
};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class BackupMode : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupMode, NeverCarriesSetUidSetGidStickyOrWorldWrite) {
    const BackupCase& c = GetParam();
    TempDir root;
    TempDir elsewhere;
    std::string templatePath = elsewhere / "kavrel.tpl";
    std::string config = root / "kavrel.cfg";
    std::string target = elsewhere / "configuration";
    WriteFile(templatePath, "$your_name\n");
    if (c.link) {
        if (!MakeFileWithMode(target, "previous", c.mode)) GTEST_SKIP() << "cannot give " << Octal(c.mode);
        std::filesystem::create_symlink(target, config);
    } else if (!MakeFileWithMode(config, "previous", c.mode)) {
        GTEST_SKIP() << "cannot give " << Octal(c.mode);
    }

    ScopedUmask mask(c.umask);
    InstallSettings record = SampleSettings();
    ASSERT_EQ(Library()->buildConfigFile(templatePath.c_str(), config.c_str(), &record), 0);

    EXPECT_EQ(ReadFile(config + ".0"), "previous");
    Entry backup = EntryAt(config + ".0");
    EXPECT_FALSE(backup.link);
    EXPECT_EQ(Octal(backup.mode), Octal(c.backup));
    Entry written = EntryAt(config);
    EXPECT_FALSE(written.link);
    EXPECT_EQ(Octal(written.mode), Octal(c.config));
    if (c.link) {
        EXPECT_EQ(ReadFile(target), "previous");
        EXPECT_EQ(Octal(EntryAt(target).mode), Octal(c.mode));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, BackupMode,
    ::testing::Values(
        // Under umask 0 whatever the backup lacks was taken away by the library itself.
        BackupCase{"SetUidConfiguration", false, 04755, 0, 0755, 0755},
        BackupCase{"SetGidStickyConfiguration", false, 03775, 0, 0775, 0775},
        BackupCase{"WorldWritableConfiguration", false, 0666, 0, 0664, 0664},
        BackupCase{"PrivateConfiguration", false, 0600, 0, 0600, 0600},
        // A backup keeps the configuration's rights whatever the umask: a web server's group that
        // read the configuration reads its backups.
        BackupCase{"GroupReadableConfigurationUnderUmask077", false, 0640, 077, 0640, 0640},
        // The backup keeps the bytes the link led to, under their rights; the new configuration
        // takes the link's place.
        BackupCase{"LinkToASetUidFile", true, 04755, 022, 0755, 0644},
        BackupCase{"LinkToAWorldWritableFile", true, 0666, 022, 0664, 0644}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::test
