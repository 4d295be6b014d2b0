// The layer's streamed work on whole files: a copy over a file that may exist, which leaves the
// file with its old bytes or the whole copy whatever call fails, and a comparison of two files
// in pieces, wherever they first differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "os/fault_plan.h"
#include "os/file_system.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// Larger than several pieces of any streamed read, ending in the middle of one; every byte
// value, so that no text handling passes unseen.
std::string LargeContent() {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 1024 * 1024 + 17; ++i) bytes += static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

const std::string kLarge = LargeContent();

TEST(CopyOver, GivesTheTargetTheSourcesBytesWhateverItHeld) {
    struct Case {
        const char* name;
        bool targetExists;
        std::string target;
        std::string source;
    } cases[] = {
        {"no target", false, "", kLarge},
        {"a shorter target", true, "short", kLarge},
        {"a longer target", true, kLarge + kLarge, kLarge},
        {"an empty source", true, kLarge, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string source = dir / "source";
        const std::string target = dir / "target";
        WriteFile(source, c.source);
        if (c.targetExists) WriteFile(target, c.target);
        os::fault::Reset();
        os::CopySource copy(source);
        ASSERT_EQ(copy.error(), 0) << c.name;
        EXPECT_EQ(copy.CopyOver(target), 0) << c.name;
        EXPECT_TRUE(ReadFile(target) == c.source) << c.name << ": the target differs from its source";
        EXPECT_TRUE(ReadFile(source) == c.source) << c.name;
        EXPECT_EQ(dir.Listing(), "source target") << c.name << ": nothing is left beside the target";
        // The same source copied again starts again from its first byte.
        EXPECT_EQ(copy.CopyOver(target), 0) << c.name;
        EXPECT_TRUE(ReadFile(target) == c.source) << c.name << ": a second copy differs";
    }
}

TEST(CopyOver, RefusesASourceThatDidNotOpen) {
    TempDir dir;
    const std::string target = dir / "target";
    WriteFile(target, "old");
    os::CopySource copy(dir / "missing");
    EXPECT_NE(copy.error(), 0);
    EXPECT_EQ(copy.CopyOver(target), copy.error());
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(dir.Listing(), "target");
}

#ifndef _WIN32
TEST(CopyOver, LeavesTheTargetItsOwnAccessRights) {
    TempDir dir;
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    WriteFile(source, "new");
    WriteFile(target, "old");
    std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto rights = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                        std::filesystem::perms::group_read;
    std::filesystem::permissions(target, rights);
    os::CopySource copy(source);
    ASSERT_EQ(copy.CopyOver(target), 0);
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(std::filesystem::status(target).permissions(), rights);
}
#endif

// Each call of a copy over an existing target failed in turn.
TEST(CopyOver, AFailureAnywhereLeavesTheOldTargetAndNothingBesideIt) {
    TempDir dir;
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    WriteFile(source, kLarge);
    os::fault::Reset();
    {
        WriteFile(target, "old");
        os::CopySource copy(source);
        ASSERT_EQ(copy.CopyOver(target), 0);
    }
    const std::vector<os::OsCall> calls = os::fault::Calls();
    ASSERT_FALSE(calls.empty());
    for (unsigned i = 1; i <= calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + " (" + os::NameOf(calls[i - 1]) + ") fails");
        WriteFile(target, "old");
        os::fault::Reset();
        os::fault::FailAt(i, 5);
        int error = 0;
        try {
            os::CopySource copy(source);
            error = copy.error() != 0 ? copy.error() : copy.CopyOver(target);
        } catch (const std::bad_alloc&) {
            error = -1;
        }
        EXPECT_TRUE(os::fault::Fired());
        const std::string now = ReadFile(target);
        if (error != 0) {
            EXPECT_EQ(now, "old");
        } else {
            // Only a failure once the copy is in place (the folder's flush) lets it succeed.
            EXPECT_TRUE(now == kLarge) << "a copy that says it succeeded is not whole";
        }
        EXPECT_EQ(dir.Listing(), "source target");
    }
}

TEST(CompareContent, TellsFilesApartWhereverTheyDiffer) {
    std::string lastByteChanged = kLarge;
    lastByteChanged.back() = static_cast<char>(lastByteChanged.back() ^ 1);
    std::string firstByteChanged = kLarge;
    firstByteChanged.front() = static_cast<char>(firstByteChanged.front() ^ 1);
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    } cases[] = {
        {"the same bytes", kLarge, kLarge, true},
        {"both empty", "", "", true},
        {"one empty", "", kLarge, false},
        {"a prefix of the other", kLarge.substr(0, kLarge.size() - 1), kLarge, false},
        {"the other a prefix", kLarge, kLarge.substr(0, 256 * 1024), false},
        {"the last byte changed", kLarge, lastByteChanged, false},
        {"the first byte changed", kLarge, firstByteChanged, false},
        {"only a line end changed", "line\r\n", "line\n", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "first", c.first);
        WriteFile(dir / "second", c.second);
        os::fault::Reset();
        os::ContentComparison compared = os::CompareContent(dir / "first", dir / "second");
        EXPECT_EQ(compared.error, 0) << c.name;
        EXPECT_EQ(compared.same, c.same) << c.name;
        compared = os::CompareContent(dir / "second", dir / "first");
        EXPECT_EQ(compared.same, c.same) << c.name << ", the other way round";
    }
}

TEST(CompareContent, SaysWhatCouldNotBeRead) {
    TempDir dir;
    WriteFile(dir / "file", kLarge);
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool injectRead;  // the second read of all fails
    } cases[] = {
        {"the first is missing", dir / "missing", dir / "file", false},
        {"the second is missing", dir / "file", dir / "missing", false},
        {"a read fails", dir / "file", dir / "file", true},
    };
    for (const Case& c : cases) {
        os::fault::Reset();
        if (c.injectRead) os::fault::FailCallOf(os::OsCall::Read, 2, 5);
        os::ContentComparison compared = os::CompareContent(c.first, c.second);
        EXPECT_NE(compared.error, 0) << c.name;
        EXPECT_FALSE(compared.same) << c.name;
    }
}

}  // namespace
}  // namespace kavrel::test
