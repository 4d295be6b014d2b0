// The bootstrap script as KaInstallBootStrap writes it, run by kavrelrun with the real Perl: how
// the main script ends is how the request ends, a die included.
#include <string>
#include <vector>

#include "launcher/launcher_fixture.h"
#include "support/setup_library.h"

namespace kavrel::test {
namespace {

struct MainScriptCase {
    const char* name;
    const char* script;
    std::uint32_t status;
    const char* output;
    const char* errors;  // the whole of standard error
    const char* errorsHold = nullptr;  // instead, a part of it, for Perl's own wording
};

void PrintTo(const MainScriptCase& c, std::ostream* os) { *os << c.name; }

class BootstrapWithPerl : public LauncherTest, public testing::WithParamInterface<MainScriptCase> {
protected:
    void SetUp() override {
        if (!FileExists("/usr/bin/perl")) GTEST_SKIP() << "no /usr/bin/perl";
    }
    TempDir scripts;
};

TEST_P(BootstrapWithPerl, EndsAsTheMainScriptEnds) {
    const MainScriptCase& c = GetParam();
    std::string main = scripts / "main.pl";
    WriteFile(main, c.script);
    std::vector<char> scriptPath(main.begin(), main.end());
    scriptPath.push_back('\0');
    ASSERT_EQ(Library()->installBootStrap((work / KAVREL_BOOTSTRAP_NAME).c_str(), scriptPath.data()), 0);

    Outcome outcome = RunToEnd(Request("PATH=/usr/bin"));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.output, c.output);
    if (c.errorsHold != nullptr) {
        EXPECT_NE(outcome.errors.find(c.errorsHold), std::string::npos) << outcome.errors;
    } else {
        EXPECT_EQ(outcome.errors, c.errors);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MainScripts, BootstrapWithPerl,
    testing::Values(
        // Perl's own status for a die with $! and $? both 0.
        MainScriptCase{"Dies", "print \"Content-Type: text/plain\\r\\n\\r\\n\";\ndie \"the database is gone\\n\";\n",
                       255, "Content-Type: text/plain\r\n\r\n", "the database is gone\n"},
        MainScriptCase{"DoesNotCompile", "print \"x\" 1;\n", 255, "", "", "syntax error"},
        MainScriptCase{"EndsNormally", "print \"Content-Type: text/plain\\r\\n\\r\\nhello\";\n", 0,
                       "Content-Type: text/plain\r\n\r\nhello", ""},
        MainScriptCase{"EndsWithAFalseValue", "print \"done\";\n0;\n", 0, "done", ""},
        MainScriptCase{"Exits", "print \"partial\";\nexit 3;\n", 3, "partial", ""},
        MainScriptCase{"HandlesItsOwnDie",
                       "my $ok = eval { die \"handled\\n\"; 1 };\nprint $ok ? \"not caught\" : \"caught: $@\";\n", 0,
                       "caught: handled\n", ""}),
    [](const testing::TestParamInfo<MainScriptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::test
