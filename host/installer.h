// The one installation pipeline of kavrel-install's command line and its wizard: settings in, a
// prepared plan out of Prepare, the library's exports called in order by Install, and a report
// as data that each front end presents in its own way.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install_plan.h"
#include "kavrelsetup_binding.h"
#include "os/library_loader.h"
#include "settings_record.h"

namespace kavrel::host {

struct InstallRequest {
    SettingValues values;              // from the settings file, the options or the wizard's pages
    std::string productDirectory;      // absolute
    std::optional<MailRequest> mail;
    // Who besides the owner may read the password: the web server's group (POSIX) or account
    // (Windows). On POSIX the group may read the configuration and the scripts too.
    std::string webReader;
    std::optional<WebServerRequest> webServer = std::nullopt;  // a configuration file for this web server, when asked for
    // Once installed, only the newest this many configuration backups stay (the run's own among
    // them); when every backup name is taken, the oldest goes first to make room. None: all stay.
    std::optional<int> keepBackups = std::nullopt;
};

struct PreparedInstall {
    InstallSettings record{};          // as entered; Install works on a copy
    InstallPlan plan;                  // with the folders to make
    std::vector<std::string> problems; // empty when the plan may be carried out
    std::string interrupted;           // the journal of an interrupted run in the root, if one is there
    // For a host whose own later steps may still fail (a Windows Installer package): once
    // installed, the journal stays in the root, so that RecoverInterrupted can still put the
    // whole installation back, until CommitInstallation makes it final.
    bool keepJournal = false;
    std::optional<int> keepBackups;    // as requested
};

// Every check that comes before the first write: the settings, the product, the plan, the disk.
PreparedInstall Prepare(const InstallRequest& request);

// The setup library beside this program, with its exports bound by name.
struct BoundSetup {
    os::LoadedLibrary library;
    SetupExports exports;
    std::vector<std::string> problems;  // empty when loaded and every export was found
};
BoundSetup LoadSetupLibrary();

enum class InstallOutcome {
    Installed,
    Refused,             // nothing was written
    RolledBack,          // a step failed; everything is as it was before
    RollbackIncomplete,  // a step failed, and some of it could not be undone
};

struct InstallReport {
    InstallOutcome outcome = InstallOutcome::Refused;
    std::vector<std::string> steps;      // what was done, a line a step
    std::string failure;                 // the failed step and why; empty when installed
    std::vector<std::string> undone;     // what the rollback put back
    std::vector<std::string> notUndone;  // what it could not put back
    struct Placed {
        std::string what;   // "scripts", "bootstrap", ...
        std::string where;
    };
    std::vector<Placed> placed;          // what went where, once installed
    std::vector<std::string> leftOver;   // private copies of old content that could not be removed
    std::string notMailed;               // installed, but the mailer said it did not send the summary
    std::vector<std::string> webServerEnabling;  // how to enable the written web server configuration
    std::string backup;                  // where the previous configuration was kept, if it was and still is
    std::vector<std::string> removedBackups;  // configuration backups removed to keep the newest (--keep-backups)
};

// Carries out a prepared plan; the library rewrites RootDirectory in the copy of the record it
// is given, never in prepared.record.
InstallReport Install(const PreparedInstall& prepared, const std::string& password, const SetupExports& setup);

// Puts back what the interrupted run whose journal lies in rootDirectory did, under the locks
// of the root and of the installation folder (the journal's, else installationDirectory when
// given, whose lock file a run killed before its journal was whole may have left). found is
// false when there was nothing to put back.
struct RecoveryReport {
    bool found = false;
    bool journal = false;                // false: only what a run killed before its journal was whole left
    std::string failure;                 // why it could not begin
    std::vector<std::string> undone;
    std::vector<std::string> notUndone;
};
RecoveryReport RecoverInterrupted(const std::string& rootDirectory, const std::string& installationDirectory = {});
// Makes final, under the root's lock, an installation that Install left with its journal
// (keepJournal): the journal goes, then its copies of old content (what could not be removed is
// added to leftOver). Empty, or why the journal stays.
std::string CommitInstallation(const std::string& rootDirectory, std::vector<std::string>& leftOver);
// The report as the command line prints it: one line when everything went back.
void PrintRecovery(const RecoveryReport& report, const std::string& rootDirectory, std::ostream& out,
                   std::ostream& err);

// kavrel-install's exit status for a report.
int ExitStatusOf(const InstallReport& report);

// The report as the command line prints it: steps and what went where on out, the failure and
// the rollback on err, every line of err starting "kavrel-install: ".
void PrintReport(const InstallReport& report, std::ostream& out, std::ostream& err);
// "Kavrel is installed:" and what went where, for a closing message.
std::string InstalledText(const InstallReport& report);
// Why nothing was written, as the command line prints it.
void PrintRefusal(const std::vector<std::string>& problems, std::ostream& err);

}  // namespace kavrel::host
