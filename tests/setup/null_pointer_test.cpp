// Every export through the loaded library with each of its pointers null in turn: the export's
// failure result, and nothing read, written or started.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "os/environment.h"
#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

constexpr int kFileFailure = -1;
constexpr int kStartFileNotFound = 2;

// One folder with something in place for every argument, so that a call without a null would
// do its work: the placed files stand at their old content, and the mailer is a program that
// leaves a report beside itself when it is started.
struct Arguments {
    TempDir dir;
    std::string source = dir / "main.pl";
    std::string destination = dir / "placed.pl";
    char header[16] = "# C:\\kavrel\r\n";
    std::string bootstrap = dir / "KavrelB.pl";
    char script[24] = "C:\\www\\kavrel\\main.pl";
    std::string templatePath = dir / "kavrel.tpl";
    std::string config = dir / "kavrel.cfg";
    InstallSettings record = SampleSettings();
    std::string password = dir / "kavrel.pwd";
    std::string summary = dir / "install-summary.txt";
    std::string mailer = dir / KAVREL_ARGV_RECORDER_NAME;

    Arguments() {
        WriteFile(source, "print 1;\n");
        WriteFile(destination, "old script");
        WriteFile(bootstrap, "do \"/old/main.pl\"");
        WriteFile(templatePath, "$kavrelRoot\n");
        WriteFile(config, "previous configuration");
        WriteFile(password, "old password");
        WriteFile(summary, "old summary");
        std::filesystem::copy_file(os::ProgramDirectory() + KAVREL_ARGV_RECORDER_NAME, mailer);
    }

    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
        }
        return files;
    }
};

// The pointer at position `null` (from 0) is passed as null, the others as they are.
template <typename T>
T* Unless(int null, int position, T* pointer) {
    return null == position ? nullptr : pointer;
}

struct ExportCase {
    const char* name;
    int pointers;
    std::function<int(Arguments&, int null)> call;
    int failure;
    // Whether the call with no null pointer does its work here (the start exports are left out:
    // their program would run on after the test).
    std::function<bool(int)> succeeded;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

bool Zero(int result) { return result == 0; }

const ExportCase kExports[] = {
    {"KaInstallKavrelFile", 3,
     [](Arguments& a, int n) {
         return Library()->installKavrelFile(Unless(n, 0, a.source.c_str()), Unless(n, 1, a.destination.c_str()),
                                             Unless(n, 2, a.header));
     },
     kFileFailure, Zero},
    {"KaInstallBootStrap", 2,
     [](Arguments& a, int n) {
         return Library()->installBootStrap(Unless(n, 0, a.bootstrap.c_str()), Unless(n, 1, a.script));
     },
     kFileFailure, Zero},
    {"KaBuildConfigFile", 3,
     [](Arguments& a, int n) {
         return Library()->buildConfigFile(Unless(n, 0, a.templatePath.c_str()), Unless(n, 1, a.config.c_str()),
                                           Unless(n, 2, &a.record));
     },
     kFileFailure, Zero},
    {"KaStorePassword", 2,
     [](Arguments& a, int n) {
         return Library()->storePassword(Unless(n, 0, a.password.c_str()), Unless(n, 1, "new password"));
     },
     kFileFailure, Zero},
    {"KaSilentExec", 1,
     [](Arguments& a, int n) {
         std::string commandLine = "\"" + a.mailer + "\" started";
         return Library()->silentExec(Unless(n, 0, commandLine.c_str()));
     },
     kStartFileNotFound, nullptr},
    {"KaCreateInstallSummaryFile", 2,
     [](Arguments& a, int n) {
         return Library()->createInstallSummaryFile(Unless(n, 0, a.summary.c_str()), Unless(n, 1, &a.record));
     },
     kFileFailure, Zero},
    {"KaMailSummaryFile", 4,
     [](Arguments& a, int n) {
         return Library()->mailSummaryFile(Unless(n, 0, a.mailer.c_str()), Unless(n, 1, a.summary.c_str()),
                                           Unless(n, 2, "Kavrel installed"), Unless(n, 3, "admin@example.com"));
     },
     kStartFileNotFound, nullptr},
};

class NullPointer : public ::testing::TestWithParam<ExportCase> {};

TEST_P(NullPointer, GivesTheFailureResultAndTouchesNothing) {
    const ExportCase& c = GetParam();
    if (c.succeeded) {
        Arguments a;
        ASSERT_TRUE(c.succeeded(c.call(a, -1))) << "with every pointer given the call does its work";
    }
    for (int null = 0; null < c.pointers; ++null) {
        SCOPED_TRACE("pointer " + std::to_string(null) + " null");
        Arguments a;
        auto before = a.Files();
        EXPECT_EQ(c.call(a, null), c.failure);
        EXPECT_EQ(a.Files(), before) << "no file was written, replaced, backed up or left behind";
        EXPECT_STREQ(a.header, "# C:\\kavrel\r\n") << "nothing was rewritten in place";
        EXPECT_STREQ(a.script, "C:\\www\\kavrel\\main.pl");
        InstallSettings sample = SampleSettings();
        EXPECT_EQ(std::memcmp(&a.record, &sample, sizeof sample), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, NullPointer, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::test
