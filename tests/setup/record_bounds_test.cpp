// KaBuildConfigFile through the loaded library, as the host's record bounds it: the in-place
// rewrite of RootDirectory stays within the field, whatever the field holds, and leaves every
// other byte of the host's record alone; the fields the configuration does not take are never
// read, so a record that ends without a terminator right before unreadable memory is built from.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/path_rules.h"
#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

constexpr std::size_t kRootOffset = offsetof(InstallSettings, RootDirectory);
constexpr std::size_t kRootWidth = sizeof(InstallSettings::RootDirectory);

// Every field full of backslashes, without terminators, so that a rewrite running past the root
// shows in whichever field it reaches. Only the last field ends in a NUL: the library reads it
// up to its NUL, and the record has nothing after it.
InstallSettings BackslashRecord() {
    InstallSettings record;
    std::memset(&record, '\\', sizeof record);
    record.SmtpServer[sizeof record.SmtpServer - 1] = '\0';
    return record;
}

struct RootCase {
    const char* name;
    std::string root;  // the field's bytes, at most its width; the rest stays as the record had it
    std::string rewritten;
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class RootRewrite : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootRewrite, StaysWithinTheRootField) {
    const RootCase& c = GetParam();
    InstallSettings record = BackslashRecord();
    std::memcpy(record.RootDirectory, c.root.data(), c.root.size());
    InstallSettings before = record;

    TempDir dir;
    std::string templatePath = dir / "kavrel.tpl";
    std::string configPath = dir / "kavrel.cfg";
    WriteFile(templatePath, "$kavrelRoot\n$your_name\n$sm_loc\n$imageURL\n");
    ASSERT_EQ(Library()->buildConfigFile(templatePath.c_str(), configPath.c_str(), &record), 0);

    std::string expectedRoot(before.RootDirectory, kRootWidth);
    expectedRoot.replace(0, c.rewritten.size(), c.rewritten);
    EXPECT_EQ(std::string(record.RootDirectory, kRootWidth), expectedRoot);

    const auto* was = reinterpret_cast<const unsigned char*>(&before);
    const auto* now = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t at = 0; at < sizeof record; ++at) {
        if (at >= kRootOffset && at < kRootOffset + kRootWidth) continue;
        ASSERT_EQ(now[at], was[at]) << "byte " << at << " outside RootDirectory changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, RootRewrite,
    ::testing::Values(
        RootCase{"FullWidthWithoutTerminator", std::string(kRootWidth, '\\'), std::string(kRootWidth, '/')},
        RootCase{"FullWidthEndingInABackslash", "C:" + std::string(kRootWidth - 2, '\\'),
                 "C:" + std::string(kRootWidth - 2, '/')},
        // The rest of the field after the terminator is the host's too: backslashes stay there.
        RootCase{"TerminatedShort", std::string("C:\\www\\kavrel\0", 14), std::string("C:/www/kavrel\0", 14)},
        RootCase{"TerminatorInTheLastByte", std::string(kRootWidth - 1, '\\') + '\0',
                 std::string(kRootWidth - 1, '/') + '\0'}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// Two pages, the second of them unreadable: a record placed to end at the boundary faults on any
// read past its last byte.
class GuardedRecord {
public:
    GuardedRecord() {
#ifdef _WIN32
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = ::VirtualAlloc(nullptr, 2 * page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        DWORD previous = 0;
        if (base_ != nullptr && !::VirtualProtect(static_cast<char*>(base_) + page_, page_, PAGE_NOACCESS, &previous)) {
            ::VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
#else
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapped = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : mapped;
        if (base_ != nullptr && ::mprotect(static_cast<char*>(base_) + page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * page_);
            base_ = nullptr;
        }
#endif
    }
    ~GuardedRecord() {
        if (base_ == nullptr) return;
#ifdef _WIN32
        ::VirtualFree(base_, 0, MEM_RELEASE);
#else
        ::munmap(base_, 2 * page_);
#endif
    }
    GuardedRecord(const GuardedRecord&) = delete;
    GuardedRecord& operator=(const GuardedRecord&) = delete;

    // Null when the pages could not be had.
    InstallSettings* record() const {
        if (base_ == nullptr || page_ < sizeof(InstallSettings)) return nullptr;
        return reinterpret_cast<InstallSettings*>(static_cast<char*>(base_) + page_ - sizeof(InstallSettings));
    }

private:
    std::size_t page_ = 0;
    void* base_ = nullptr;
};

TEST(UnterminatedLastField, TheConfigurationIsBuiltWithoutReadingSmtpServer) {
    GuardedRecord guarded;
    InstallSettings* record = guarded.record();
    ASSERT_NE(record, nullptr) << "no guarded pages";
    *record = SampleSettings();
    // The host's own fields and SmtpServer, which no configuration variable comes from, are
    // full to the record's end; the fields that are read are full to their widths too.
    std::memset(record->HostField1, 'h', sizeof record->HostField1);
    std::memset(record->HostField2, 'h', sizeof record->HostField2);
    std::memset(record->SmtpServer, 's', sizeof record->SmtpServer);
    std::memset(record->AdminEmail, 'a', sizeof record->AdminEmail);
    std::memset(record->ImageUrl, 'i', sizeof record->ImageUrl);

    TempDir dir;
    std::string templatePath = dir / "kavrel.tpl";
    std::string configPath = dir / "kavrel.cfg";
    WriteFile(templatePath,
              "$kavrelRoot\n$your_name\n$company_name\n$phone_number\n$contact_email\n$admin_email\n"
              "$imageURL\n$sm_loc\n$admin_notification_sender\n1;\n");
    ASSERT_EQ(Library()->buildConfigFile(templatePath.c_str(), configPath.c_str(), record), 0);
    const std::string admin(sizeof record->AdminEmail, 'a');
    EXPECT_EQ(ReadFile(configPath),
              "$kavrelRoot = 'C:/www/kavrel';\r\n$your_name = 'Ann Smith';\r\n$company_name = 'Example Ltd';\r\n"
              "$phone_number = '+1 555 0100';\r\n$contact_email = 'contact@example.com';\r\n$admin_email = '" +
                  admin + "';\r\n$imageURL = '" + std::string(sizeof record->ImageUrl, 'i') +
                  "';\r\n$sm_loc = '/blat/blat.exe';\r\n$admin_notification_sender = '" + admin + "';\r\n1;\r\n");
    EXPECT_STREQ(record->RootDirectory, "C:/www/kavrel");
}

struct BoundedCase {
    std::string text;  // the whole buffer, terminator or none
    std::size_t width;
    std::string rewritten;
};

TEST(NormalizeSlashesWithinAWidth, StopsAtTheWidthOrTheTerminatorWhicheverComesFirst) {
    const BoundedCase cases[] = {
        {"a\\b\\c\\", 4, "a/b/c\\"},
        {std::string("a\\\0\\b", 5), 5, std::string("a/\0\\b", 5)},
        {"\\\\", 0, "\\\\"},
        {"\\\\", 2, "//"},
    };
    for (const auto& c : cases) {
        std::string buffer = c.text;
        NormalizeSlashes(buffer.data(), c.width);
        EXPECT_EQ(buffer, c.rewritten) << c.text << " within " << c.width;
    }
    NormalizeSlashes(nullptr, kRootWidth);
}

}  // namespace
}  // namespace kavrel::test
