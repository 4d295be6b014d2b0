// The layer's streamed copy: each way of copying (the kernel's two, then a buffer) taken over by
// the next when the system says it cannot serve the files, and a real error failing the copy
// with no partial target left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "os/fault_plan.h"
#include "os/file_system.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// Larger than several pieces of the buffered way, ending in the middle of one; every byte
// value, so that no text handling passes unseen.
std::string SourceBytes() {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 1024 * 1024 + 17; ++i) bytes += static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

struct Failure {
    os::OsCall call;
    unsigned nth;  // among the calls of its kind
    int error;
};

struct CopyCase {
    const char* name;
    std::vector<Failure> failures;
    os::CopyOutcome outcome;
    bool buffered;  // whether the bytes went through the process
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class StreamedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StreamedCopy, TakesTheNextWayOnlyWhenTheSystemCannotServeTheFiles) {
    const CopyCase& c = GetParam();
    TempDir dir;
    const std::string source = dir / "kavrel.cfg";
    const std::string target = dir / "kavrel.cfg.0";
    const std::string bytes = SourceBytes();
    WriteFile(source, bytes);

    os::fault::Reset();
    for (const Failure& failure : c.failures) os::fault::FailCallOf(failure.call, failure.nth, failure.error);
    os::CopySource copy(source);
    ASSERT_EQ(copy.error(), 0);
    EXPECT_EQ(copy.CopyTo(target), c.outcome);
    EXPECT_TRUE(os::fault::Fired());

    bool readByTheProcess = false;
    for (os::OsCall call : os::fault::Calls()) readByTheProcess = readByTheProcess || call == os::OsCall::Read;
    EXPECT_EQ(readByTheProcess, c.buffered);
    if (c.outcome == os::CopyOutcome::Copied) {
        EXPECT_TRUE(ReadFile(target) == bytes) << "the copy differs from its source";
    } else {
        EXPECT_FALSE(FileExists(target)) << "a partial copy was left";
    }
    EXPECT_TRUE(ReadFile(source) == bytes);
}

using os::CopyOutcome;
using os::OsCall;

INSTANTIATE_TEST_SUITE_P(
    Ways, StreamedCopy,
    ::testing::Values(
        CopyCase{"KernelCopy", {}, CopyOutcome::Copied, false},
        // Two file systems (a configuration that is a link to another disk), an older kernel.
        CopyCase{"CopyRangeAcrossFileSystemsFallsToSendfile", {{OsCall::Copy, 1, EXDEV}}, CopyOutcome::Copied, false},
        CopyCase{"NoKernelCopyFallsToTheBuffer",
                 {{OsCall::Copy, 1, ENOSYS}, {OsCall::Copy, 2, EINVAL}}, CopyOutcome::Copied, true},
        CopyCase{"AKernelCopyCutShortGoesOnFromWhereItStopped",
                 {{OsCall::Copy, 2, EOPNOTSUPP}, {OsCall::Copy, 3, ENOSYS}}, CopyOutcome::Copied, true},
        CopyCase{"ADiskErrorInTheKernelCopyFails", {{OsCall::Copy, 1, EIO}}, CopyOutcome::Failed, false},
        CopyCase{"AFullDiskInTheBufferedCopyFails",
                 {{OsCall::Copy, 1, ENOSYS}, {OsCall::Copy, 2, ENOSYS}, {OsCall::Write, 3, ENOSPC}},
                 CopyOutcome::Failed, true},
        CopyCase{"AReadErrorInTheBufferedCopyFails",
                 {{OsCall::Copy, 1, ENOSYS}, {OsCall::Copy, 2, ENOSYS}, {OsCall::Read, 2, EIO}},
                 CopyOutcome::Failed, true},
        CopyCase{"AFailedCloseFails", {{OsCall::Close, 1, EIO}}, CopyOutcome::Failed, false}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::test
