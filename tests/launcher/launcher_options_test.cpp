#include "launcher_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel_version.h"

namespace kavrel::launcher {
namespace {

struct ModeCase {
    const char* name;
    bool startedAsCgi;
    std::vector<std::string> args;
    LauncherMode expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class LauncherModes : public testing::TestWithParam<ModeCase> {};

TEST_P(LauncherModes, OptionsOnlyOnTheirOwnAndOutsideARequest) {
    EXPECT_EQ(LauncherModeOf(GetParam().startedAsCgi, GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherModes, testing::Values(
    ModeCase{"NoArguments", false, {}, LauncherMode::kRun},
    ModeCase{"Help", false, {"--help"}, LauncherMode::kHelp},
    ModeCase{"Version", false, {"--version"}, LauncherMode::kVersion},
    ModeCase{"QueryWordsInARequest", true, {"--version"}, LauncherMode::kRun},
    ModeCase{"HelpInARequest", true, {"--help"}, LauncherMode::kRun},
    ModeCase{"OptionAmongOtherArguments", false, {"--help", "other.pl"}, LauncherMode::kRun},
    ModeCase{"OtherArgument", false, {"-v"}, LauncherMode::kRun}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(LauncherVersion, IsTheProjectsVersionInTheFormManPagesRead) {
    EXPECT_EQ(LauncherVersion(), std::string("kavrelrun (Kavrel) ") + KAVREL_VERSION + "\n");
}

}  // namespace
}  // namespace kavrel::launcher
