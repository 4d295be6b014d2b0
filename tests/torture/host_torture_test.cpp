// kavrel-install's installation with each OS-layer call failed in turn, the library's and the
// host's own file services alike: the target ends either fully installed or exactly as it was,
// and a failure names the step.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "file_tree.h"
#include "installation_run.h"
#include "installer.h"
#include "os/environment.h"
#include "os/fault_plan.h"
#include "core/settings_record.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

using test::LinkedSetup;
using test::RunFolder;
using test::WriteFile;

#ifdef _WIN32
constexpr int kInjectedError = 29;  // ERROR_WRITE_FAULT
#else
constexpr int kInjectedError = 5;   // EIO
#endif

struct Target {
    std::filesystem::path base = RunFolder() / "run";
    std::filesystem::path site = base / "site";
    std::string product = (base / "product").string();
    PreparedInstall prepared;

    // webServer: the installation writes the web server's file too (and on POSIX the launcher's link).
    // keepBackups: as --keep-backups.
    explicit Target(bool earlierInstallation, bool webServer = false, std::optional<int> keepBackups = std::nullopt) {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(std::filesystem::path(product) / "cgi-bin");
        WriteFile(product + "/kavrel.cfg.in", "$your_name\r\n$kavrelRoot\r\n1;\r\n");
        WriteFile(product + "/cgi-bin/main.pl", "print \"main\\n\";\r\n");
        WriteFile(product + "/cgi-bin/admin.pl", std::string("binary\0\x1A\r\n", 10));
        if (earlierInstallation) {
            std::filesystem::create_directories(site / "www" / "cgi-bin");
            std::filesystem::create_directories(site / "kavrel");
            WriteFile((site / "www/cgi-bin/main.pl").string(), "old main");
            WriteFile((site / "www/cgi-bin/KavrelB.pl").string(), "do \"/old/main.pl\"");
            WriteFile((site / "kavrel/kavrel.cfg").string(), "old configuration");
            WriteFile((site / "kavrel/kavrel.cfg.0").string(), "older configuration");
            WriteFile((site / "kavrel/kavrel.pwd").string(), "old password");
        }
        std::optional<WebServerRequest> web;
        if (webServer) {
            web.emplace();
#ifdef _WIN32
            web->server = web::WebServer::Iis;
            const std::filesystem::path webConfig = site / "www/cgi-bin/web.config";
#else
            web->server = web::WebServer::Apache;
            const std::filesystem::path webConfig = site / "kavrel/kavrel-apache.conf";
            web->configPath = webConfig.string();  // never the system's own Debian layout
#endif
            if (earlierInstallation) WriteFile(webConfig.string(), "<!-- the administrator's own -->");
            WriteFile(product + "/cgi-bin/kavrel.cgi", "# the entry\n");
        }
        SettingValues values{{"InstallationDirectory", {(site / "www" / "cgi-bin").string(), "t"}},
                             {"RootDirectory", {(site / "kavrel").string(), "t"}},
                             {"UserName", {"Ann Smith", "t"}}};
        kavrel::os::fault::Reset();  // preparing is not what is failed here
        prepared = Prepare({values, product, std::nullopt, {}, web, keepBackups});
        EXPECT_TRUE(prepared.problems.empty());
    }

    test::FileTree Snapshot() const {
        return std::filesystem::exists(site) ? test::SnapshotOf(site.string()) : test::FileTree{};
    }

    InstallOutcome Run(std::string& errors) {
        std::ostringstream out, err;
        InstallReport report = Install(prepared, "pass word", LinkedSetup());
        PrintReport(report, out, err);
        errors = err.str();
        return report.outcome;
    }
};

// The calls of a whole installation, and what it leaves.
struct CleanRun {
    std::vector<kavrel::os::OsCall> calls;
    test::FileTree installed;
};

CleanRun InstallCleanly(bool earlierInstallation, bool webServer, std::optional<int> keepBackups = std::nullopt) {
    Target clean(earlierInstallation, webServer, keepBackups);
    std::string errors;
    kavrel::os::fault::Reset();
    EXPECT_EQ(clean.Run(errors), InstallOutcome::Installed) << errors;
    return {kavrel::os::fault::Calls(), clean.Snapshot()};
}

void TortureInstallation(bool earlierInstallation, bool webServer = false, std::optional<int> keepBackups = std::nullopt) {
    CleanRun clean = InstallCleanly(earlierInstallation, webServer, keepBackups);
    std::vector<kavrel::os::OsCall>& calls = clean.calls;
    test::FileTree& installed = clean.installed;
    std::string errors;

    unsigned rolledBack = 0, refused = 0, completed = 0;
    for (unsigned i = 1; i <= calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + " (" + kavrel::os::NameOf(calls[i - 1]) + ") fails");
        Target target(earlierInstallation, webServer, keepBackups);
        test::FileTree before = target.Snapshot();
        int descriptors = test::OpenDescriptorCount();
        kavrel::os::fault::Reset();
        kavrel::os::fault::FailAt(i, kInjectedError);
        InstallOutcome outcome = target.Run(errors);
        ASSERT_TRUE(kavrel::os::fault::Fired());
        test::FileTree after = target.Snapshot();
        EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
        if (outcome == InstallOutcome::Installed) {
            // A backup that could not be kept is the one harmless loss.
            for (const auto& [name, bytes] : installed) {
                if (after.count(name) == 0) EXPECT_EQ(name.rfind("kavrel/kavrel.cfg.", 0), 0u) << name;
                else EXPECT_EQ(after[name], bytes) << name;
            }
            for (const auto& entry : after) {
                // A private copy of old content that could not be removed is named in the report.
                if (installed.count(entry.first) == 0) {
                    std::string name = entry.first.substr(entry.first.find_last_of('/') + 1);
                    EXPECT_NE(errors.find(name), std::string::npos) << entry.first;
                }
            }
            ++completed;
        } else if (outcome == InstallOutcome::Refused) {
            // A target that could not be read to keep it: nothing was begun.
            EXPECT_EQ(after, before) << errors;
            EXPECT_NE(errors.find("nothing was written"), std::string::npos) << errors;
            ++refused;
        } else {
            EXPECT_EQ(outcome, InstallOutcome::RolledBack) << errors;
            EXPECT_EQ(after, before) << errors;
            EXPECT_NE(errors.find("step failed: "), std::string::npos) << "the message names the step: " << errors;
            ++rolledBack;
        }
    }
    std::printf("[torture] kavrel-install %s%s%s: %zu calls; %u runs rolled back, %u refused before writing, %u completed\n",
                earlierInstallation ? "over an earlier installation" : "fresh install",
                webServer ? " with the web server's file" : "", keepBackups ? " keeping the newest backup" : "",
                calls.size(), rolledBack,
                refused, completed);
}

// A failure late in the installation, then each call of its rollback failed in turn: the run
// either puts everything back or says what it could not put back, and never claims more.
void TortureRollback(bool earlierInstallation) {
    CleanRun clean = InstallCleanly(earlierInstallation, false);
    // The last call whose failure is rolled back has the most to undo.
    unsigned trigger = 0;
    std::size_t rollbackCalls = 0;
    for (unsigned i = static_cast<unsigned>(clean.calls.size()); i >= 1 && trigger == 0; --i) {
        Target target(earlierInstallation);
        std::string errors;
        kavrel::os::fault::Reset();
        kavrel::os::fault::FailAt(i, kInjectedError);
        if (target.Run(errors) == InstallOutcome::RolledBack) {
            trigger = i;
            rollbackCalls = kavrel::os::fault::Calls().size() - i;
        }
    }
    ASSERT_NE(trigger, 0u);
    ASSERT_GT(rollbackCalls, 0u);

    unsigned complete = 0, incomplete = 0;
    for (unsigned j = 1; j <= rollbackCalls; ++j) {
        Target target(earlierInstallation);
        test::FileTree before = target.Snapshot();
        std::string errors;
        kavrel::os::fault::Reset();
        kavrel::os::fault::FailAt(trigger, kInjectedError);
        kavrel::os::fault::FailAt(trigger + j, kInjectedError);
        InstallOutcome outcome = target.Run(errors);
        SCOPED_TRACE("rollback call " + std::to_string(j) + " (" +
                     kavrel::os::NameOf(kavrel::os::fault::Calls()[trigger + j - 1]) + ") fails");
        ASSERT_TRUE(kavrel::os::fault::Fired());
        test::FileTree after = target.Snapshot();
        if (outcome == InstallOutcome::RolledBack) {
            EXPECT_EQ(after, before) << "a rollback that says everything is as it was: " << errors;
            ++complete;
        } else {
            EXPECT_EQ(outcome, InstallOutcome::RollbackIncomplete) << errors;
            EXPECT_NE(errors.find("ROLLBACK FAILED: "), std::string::npos) << errors;
            EXPECT_NE(errors.find("remove or restore the files above by hand"), std::string::npos) << errors;
            ++incomplete;
        }
    }
    std::printf("[torture] kavrel-install rollback %s: %zu calls; %u put everything back, %u said what was left\n",
                earlierInstallation ? "over an earlier installation" : "of a fresh install", rollbackCalls, complete,
                incomplete);
}

TEST(HostTorture, FreshInstall) { TortureInstallation(false); }
TEST(HostTorture, OverAnEarlierInstallation) { TortureInstallation(true); }
TEST(HostTorture, OverAnEarlierInstallationWithTheWebServersFile) { TortureInstallation(true, true); }
// The earlier backup is set aside, and goes only with the journal.
TEST(HostTorture, OverAnEarlierInstallationKeepingOnlyTheNewestBackup) { TortureInstallation(true, false, 1); }
TEST(HostTorture, RollbackOfAFreshInstall) { TortureRollback(false); }
TEST(HostTorture, RollbackOverAnEarlierInstallation) { TortureRollback(true); }

}  // namespace
}  // namespace kavrel::host
