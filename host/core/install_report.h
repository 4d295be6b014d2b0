// What an installation, and the putting back of an interrupted one, did, as data that each
// front end presents in its own way; and the command line's way.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kavrel::host {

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

// What RecoverInterrupted did; found is false when there was nothing to put back.
struct RecoveryReport {
    bool found = false;
    bool journal = false;                // false: only what a run killed before its journal was whole left
    std::string failure;                 // why it could not begin
    std::vector<std::string> undone;
    std::vector<std::string> notUndone;
};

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
