// The mailer's read of the file to send, held to a limit.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "bounded_read.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::mail {
namespace {

using test::TempDir;

TEST(ReadFileUpTo, ReadsAFileUpToTheLimitWholeAndRefusesAByteMore) {
    const TempDir dir;
    constexpr std::size_t kLimit = 200 * 1024;  // more than one piece of the read
    struct Case {
        std::size_t size;
        bool tooLarge;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{kLimit - 1, false}, Case{kLimit, false},
                          Case{kLimit + 1, true}, Case{3 * kLimit, true}}) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        test::WriteFile(dir / "file", bytes);
        const BoundedRead read = ReadFileUpTo(dir / "file", kLimit);
        EXPECT_EQ(read.error, 0) << c.size;
        EXPECT_EQ(read.tooLarge, c.tooLarge) << c.size;
        EXPECT_EQ(read.bytes, c.tooLarge ? std::string() : bytes) << c.size;
    }
}

TEST(ReadFileUpTo, AFileWithoutEndStopsAtTheLimit) {
    const BoundedRead read = ReadFileUpTo("/dev/zero", 1024 * 1024);
    EXPECT_EQ(read.error, 0);
    EXPECT_TRUE(read.tooLarge);
    EXPECT_EQ(read.bytes, "");
}

TEST(ReadFileUpTo, SaysWhyAFileCannotBeRead) {
    const TempDir dir;
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{dir / "missing", ENOENT}, Case{dir.path().string(), EISDIR}}) {
        const BoundedRead read = ReadFileUpTo(c.path, 1024);
        EXPECT_EQ(read.error, c.error) << c.path;
        EXPECT_FALSE(read.tooLarge) << c.path;
    }
}

}  // namespace
}  // namespace kavrel::mail
