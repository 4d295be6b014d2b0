// The installation through the real library, and what is left on disk when a step fails:
// each export in turn does its work and then reports failure, and the run must put every
// file and folder back as it found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "disk_checks.h"
#include "core/install_plan.h"
#include "install_manifest.h"
#include "installer.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "core/path_rules.h"
#include "core/settings_record.h"
#include "support/files.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

using test::Library;
using test::ReadFile;
using test::WriteFile;

// Every file and folder under root, with the files' bytes.
std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    // A missing root gives an empty map; without this the directory iterator would throw.
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // generic_string gives forward slashes on every platform, so the tests can look up keys
        // such as kavrel/kavrel.pwd.
        std::string name = std::filesystem::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path().string());
    }
    return tree;
}

// Each export does its work, then says it failed.
int KAVREL_CALL PlaceThenFail(const char* s, const char* d, char* h) { Library()->installKavrelFile(s, d, h); return -1; }
// The real export runs first so that the disk has really changed when -1 comes back; a stub that
// only failed would leave the rollback nothing to undo.
int KAVREL_CALL BootstrapThenFail(const char* b, char* s) { Library()->installBootStrap(b, s); return -1; }
int KAVREL_CALL ConfigThenFail(const char* t, const char* c, InstallSettings* r) {
    Library()->buildConfigFile(t, c, r);
    return -1;
}
int KAVREL_CALL PasswordThenFail(const char* f, const char* p) { Library()->storePassword(f, p); return -1; }
int KAVREL_CALL SummaryThenFail(const char* f, const InstallSettings* r) {
    Library()->createInstallSummaryFile(f, r);
    return -1;
}
// Stands in for the mailer so that no test sends mail. It returns 2 where the others return -1,
// which the expected message for the mail step repeats.
int KAVREL_CALL MailerNotFound(const char*, const char*, const char*, const char*) { return 2; }

// Works on a copy of the library's table, so a test can replace a pointer without changing what
// Library() gives to the wrappers above or to later tests.
SetupExports RealSetup() {
    SetupExports setup = *Library();
    setup.mailSummaryFile = MailerNotFound;
    return setup;
}

class InstallTest : public ::testing::Test {
protected:
    // Must stay declared before site and product: members are initialised in declaration order,
    // and both are built from it.
    test::TempDir dir;
    std::filesystem::path site = dir.path() / "site";
    std::string product = dir / "product";

    // Makes only the product folder. The site folder is left missing, so the tests begin as on a
    // fresh machine.
    void SetUp() override {
        std::filesystem::create_directories(std::filesystem::path(product) / "cgi-bin");
        WriteFile(product + "/kavrel.cfg.in", "$your_name\n$kavrelRoot\n1;\n");
        WriteFile(product + "/cgi-bin/main.pl", "print \"main\\n\";\r\n");
        // The length is given because the text contains a NUL: 6 letters, the NUL, 1A, CR and LF
        // make 10 bytes, and without it the string would end after binary.
        WriteFile(product + "/cgi-bin/admin.pl", std::string("binary\0\x1A\r\n", 10));
    }

    PreparedInstall PrepareFor(const std::string& userName, bool mail = false) {
        SettingValues values{{"InstallationDirectory", {(site / "www" / "cgi-bin").string(), "t"}},
                             {"RootDirectory", {(site / "kavrel").string(), "t"}},
                             {"UserName", {userName, "t"}}};
        std::optional<MailRequest> request;
        if (mail) request = MailRequest{"mailer", "subject", "a@example.com"};
        PreparedInstall prepared = Prepare({values, product, request, {}});
        // front() is evaluated only when the check fails, and then the list is not empty.
        // ASSERT_TRUE would not compile here, as it needs a function returning void.
        EXPECT_TRUE(prepared.problems.empty()) << prepared.problems.front();
        return prepared;
    }

    // Installs and prints the report into strings, which keeps the test output quiet; a caller
    // that wants the error text passes a pointer for it.
    InstallOutcome Run(const PreparedInstall& prepared, const SetupExports& setup, std::string* errors = nullptr) {
        std::ostringstream out, err;
        InstallReport report = Install(prepared, "pass word", setup);
        PrintReport(report, out, err);
        if (errors != nullptr) *errors = err.str();
        return report.outcome;
    }
};

TEST_F(InstallTest, InstallsEveryFile) {
    PreparedInstall prepared = PrepareFor("Ann Smith");
    ASSERT_EQ(Run(prepared, RealSetup()), InstallOutcome::Installed);
    auto tree = Tree(site);
    // The site folder is the root of the walk and is not counted, so the 3 folders are www,
    // www/cgi-bin and kavrel. With 2 scripts and 4 other files that makes 9, or 10 with the
    // manifest.
    EXPECT_EQ(tree.size(), kKeepsManifest ? 10u : 9u)
        << "3 folders, 2 scripts, bootstrap, configuration, password, summary, the manifest (POSIX), nothing else";
    EXPECT_EQ(tree.count("kavrel/.kavrel-manifest"), kKeepsManifest ? 1u : 0u);
    // The header goes in front and the script's bytes follow unchanged, including the NUL, the 1A
    // and the CRLF.
    EXPECT_EQ(tree["www/cgi-bin/admin.pl"], NormalizeSlashes(prepared.plan.header) + std::string("binary\0\x1A\r\n", 10));
    EXPECT_EQ(tree["kavrel/kavrel.pwd"], "pass word");
    // 25 characters of assignment, CR, LF and the dollar sign of the next line make 28, so this
    // also shows that the template's bare LF was written as CRLF.
    EXPECT_EQ(tree["kavrel/kavrel.cfg"].substr(0, 28), "$your_name = 'Ann Smith';\r\n$");
}

struct FailingStep {
    const char* name;
    void (*breakIt)(SetupExports&);
    const char* message;
};

// The mail row changes nothing because RealSetup already supplies a mailer that fails; it lets the
// run get through every other step first.
const FailingStep kFailingSteps[] = {
    {"place", [](SetupExports& s) { s.installKavrelFile = PlaceThenFail; }, "KaInstallKavrelFile returned -1"},
    {"bootstrap", [](SetupExports& s) { s.installBootStrap = BootstrapThenFail; }, "KaInstallBootStrap returned -1"},
    {"config", [](SetupExports& s) { s.buildConfigFile = ConfigThenFail; }, "KaBuildConfigFile returned -1"},
    {"password", [](SetupExports& s) { s.storePassword = PasswordThenFail; }, "KaStorePassword returned -1"},
    {"summary", [](SetupExports& s) { s.createInstallSummaryFile = SummaryThenFail; },
     "KaCreateInstallSummaryFile returned -1"},
    {"mail", [](SetupExports&) {}, "KaMailSummaryFile returned 2"},
};

TEST_F(InstallTest, AFailedStepOnAFreshMachineLeavesNothingBehind) {
    // Each pass needs the site folder to be gone again, so the rollback of one step is also the
    // starting point of the next.
    for (const FailingStep& step : kFailingSteps) {
        // Mail is requested in every pass, since without it the last row would have no step to
        // fail.
        PreparedInstall prepared = PrepareFor("Ann Smith", true);
        SetupExports setup = RealSetup();
        step.breakIt(setup);
        std::string errors;
        EXPECT_EQ(Run(prepared, setup, &errors), InstallOutcome::RolledBack) << step.name;
        EXPECT_NE(errors.find(step.message), std::string::npos) << errors;
        EXPECT_NE(errors.find("every file is as it was before"), std::string::npos) << errors;
        EXPECT_FALSE(std::filesystem::exists(site)) << step.name << ": the folders made are removed too";
    }
}

TEST_F(InstallTest, AFailedStepOverAnEarlierInstallationPutsItBack) {
    PreparedInstall earlier = PrepareFor("Old Name");
    ASSERT_EQ(Run(earlier, RealSetup()), InstallOutcome::Installed);
    // The existing backup and the webmaster's file are written before the snapshot, so a rollback
    // that removed or changed either would show up as a difference.
    WriteFile((site / "kavrel" / "kavrel.cfg.0").string(), "an older backup");
    WriteFile((site / "www" / "cgi-bin" / "local.txt").string(), "the webmaster's own file");
    auto before = Tree(site);

    for (const FailingStep& step : kFailingSteps) {
        // A different user name makes the new configuration differ from the old, so one that was
        // not put back cannot pass unnoticed.
        PreparedInstall prepared = PrepareFor("New Name", true);
        SetupExports setup = RealSetup();
        step.breakIt(setup);
        EXPECT_EQ(Run(prepared, setup), InstallOutcome::RolledBack) << step.name;
        EXPECT_EQ(Tree(site), before) << step.name << ": old content back, no new configuration backup";
    }
}

}  // namespace
}  // namespace kavrel::host
