// The one installation pipeline of kavrel-install's command line and its wizard: settings in, a
// prepared plan out of Prepare, the library's exports called in order by Install, and a report
// as data that each front end presents in its own way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/install_plan.h"
#include "core/install_report.h"
#include "core/problem.h"
#include "core/settings_record.h"
#include "kavrelsetup_binding.h"
#include "os/library_loader.h"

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

// Carries out a prepared plan; the library rewrites RootDirectory in the copy of the record it
// is given, never in prepared.record.
InstallReport Install(const PreparedInstall& prepared, const std::string& password, const SetupExports& setup);

// Puts back what the interrupted run whose journal lies in rootDirectory did, under the locks
// of the root and of the installation folder (the journal's, else installationDirectory when
// given, whose lock file a run killed before its journal was whole may have left). found is
// false when there was nothing to put back.
RecoveryReport RecoverInterrupted(const std::string& rootDirectory, const std::string& installationDirectory = {});
// Makes final, under the root's lock, an installation that Install left with its journal
// (keepJournal): the journal goes, then its copies of old content (what could not be removed is
// added to leftOver). Empty, or why the journal stays.
Problem CommitInstallation(const std::string& rootDirectory, std::vector<std::string>& leftOver);

}  // namespace kavrel::host
