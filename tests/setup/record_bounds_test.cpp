// KaBuildConfigFile's in-place rewrite of RootDirectory, through the loaded library: it stays
// within the field, whatever the field holds, and leaves every other byte of the host's record
// alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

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
