// kavrel-install --uninstall: removes what the manifest of a RootDirectory says the installations
// into it placed, journalled as an installation is (a failed step puts every removed file back),
// under the same locks. What is there now but is not what a run placed (a link that names
// something else, a file changed or replaced) stays, and is reported; the site's configuration,
// its backups and the password stay unless purged; the folders the runs made go once empty.
// POSIX only.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/settings_record.h"
#include "installer.h"

namespace kavrel::host {

struct UninstallReport {
    // Installed here means done (or, checking only, that it could be done).
    InstallOutcome outcome = InstallOutcome::Refused;
    std::vector<std::string> removed;      // files and links, removed (or to be)
    std::vector<std::string> alreadyGone;  // recorded, but no longer there
    std::vector<std::string> kept;         // path, then why
    std::vector<std::string> removedFolders;
    std::vector<std::string> keptFolders;  // path, then why (not empty, mostly)
    std::string failure;                   // why it was refused, or the failed step
    std::vector<std::string> undone;
    std::vector<std::string> notUndone;
    std::vector<std::string> leftOver;     // private copies of removed content that could not go
};

// With checkOnly, every check and nothing written: no lock, no journal, nothing removed.
UninstallReport Uninstall(const std::string& rootDirectory, bool purge, bool checkOnly);

// The report as the command line prints it: what went and what stayed on out, why it was
// refused or what was put back on err, every line of err starting "kavrel-install: ".
void PrintUninstall(const UninstallReport& report, const std::string& rootDirectory, bool checkOnly,
                    std::ostream& out, std::ostream& err);
int ExitStatusOf(const UninstallReport& report);

// The command line's --uninstall, from the settings' RootDirectory: an interrupted run there is
// put back first, as an installation does. Returns the exit status.
int RunUninstall(const SettingValues& values, bool purge, bool checkOnly, std::ostream& out, std::ostream& err);

}  // namespace kavrel::host
