// The installation's report as the command line prints it, and its exit statuses.
#include "core/install_report.h"

#include <algorithm>

#include "core/exit_status.h"

namespace kavrel::host {

// The cases are tested in order and each one returns, so a later test may rely on the earlier ones
// having failed. What went back whole is told on out; a recovery that could not begin or finish
// goes to err.
void PrintRecovery(const RecoveryReport& report, const std::string& rootDirectory, std::ostream& out,
                   std::ostream& err) {
    if (!report.found) return;
    if (!report.failure.empty()) {
        err << "kavrel-install: cannot put back the interrupted installation into " << rootDirectory << ": "
            << report.failure << '\n';
        return;
    }
    // Without a whole journal the entries of undone are counted as files removed; with one,
    // further down, they are counted as changes.
    if (!report.journal) {
        out << "removed " << report.undone.size() << " files that an installation into " << rootDirectory
            << " killed before its journal was whole left there\n";
        return;
    }
    if (report.notUndone.empty()) {
        out << "put back an interrupted installation into " << rootDirectory << " (" << report.undone.size()
            << " changes undone)\n";
        return;
    }
    // Only a partial recovery names its entries one by one. The failed ones come last, next to the
    // closing line, whose "files above" points back at these lists.
    for (const std::string& line : report.undone) err << "kavrel-install: rolled back: " << line << '\n';
    for (const std::string& line : report.notUndone) err << "kavrel-install: ROLLBACK FAILED: " << line << '\n';
    err << "kavrel-install: the interrupted installation into " << rootDirectory
        << " could not be put back whole; remove or restore the files above by hand\n";
}

// The switch has no default, so a compiler that checks enum switches can point out an outcome
// added without a status.
int ExitStatusOf(const InstallReport& report) {
    switch (report.outcome) {
        // A summary that was not mailed leaves the installation in place but gets a status of its
        // own, so a script can tell the two apart.
        case InstallOutcome::Installed: return report.notMailed.empty() ? kInstalled : kInstalledNotMailed;
        case InstallOutcome::Refused: return kRefused;
        case InstallOutcome::RolledBack: return kRolledBack;
        case InstallOutcome::RollbackIncomplete: return kRollbackIncomplete;
    }
    // Reached only when outcome holds a value outside the enumerators; it then counts as an
    // incomplete rollback and not as a success.
    return kRollbackIncomplete;
}

std::string InstalledText(const InstallReport& report) {
    std::string text = "Kavrel is installed:\n";
    for (const InstallReport::Placed& placed : report.placed) {
        std::string label = placed.what;
        // Pads to 15 columns, or to one past a longer label, so a space always parts label and
        // path: "scripts" grows from 7 to 15, a label of 15 characters to 16.
        label.resize(std::max<std::size_t>(label.size() + 1, 15), ' ');
        text += "  " + label + placed.where + "\n";
    }
    return text;
}

void PrintRefusal(const std::vector<std::string>& problems, std::ostream& err) {
    for (const std::string& problem : problems) err << "kavrel-install: " << problem << '\n';
    err << "kavrel-install: nothing was written\n";
}

// The steps are printed first whatever the outcome. Installed and Refused finish inside the
// switch, while the two rollback outcomes leave it for the shared ending below.
void PrintReport(const InstallReport& report, std::ostream& out, std::ostream& err) {
    for (const std::string& step : report.steps) out << step << '\n';
    switch (report.outcome) {
        case InstallOutcome::Installed:
            out << '\n' << InstalledText(report);
            // The first line says what to do; the others are to copy as they stand.
            for (std::size_t i = 0; i < report.webServerEnabling.size(); ++i) {
                out << (i == 0 ? "\n" : "  ") << report.webServerEnabling[i] << '\n';
            }
            if (!report.notMailed.empty()) {
                err << "kavrel-install: installed, but the summary was not mailed: " << report.notMailed << '\n';
            }
            // Unlike unsent mail, these leftovers do not change what ExitStatusOf returns, so this
            // message is the only sign of them here.
            for (const std::string& copy : report.leftOver) {
                err << "kavrel-install: installed, but the private copy of old content " << copy
                    << " could not be removed; the next run removes it\n";
            }
            return;
        case InstallOutcome::Refused:
            err << "kavrel-install: " << report.failure << "; nothing was written\n";
            return;
        case InstallOutcome::RolledBack:
        case InstallOutcome::RollbackIncomplete:
            break;
    }
    err << "kavrel-install: " << report.failure << '\n';
    for (const std::string& line : report.undone) err << "kavrel-install: rolled back: " << line << '\n';
    for (const std::string& line : report.notUndone) err << "kavrel-install: ROLLBACK FAILED: " << line << '\n';
    // Both endings follow the same two lists; only the outcome decides which is printed, not
    // whether notUndone is empty.
    if (report.outcome == InstallOutcome::RollbackIncomplete) {
        err << "kavrel-install: the installation is incomplete; remove or restore the files above by hand\n";
    } else {
        err << "kavrel-install: nothing was installed; every file is as it was before\n";
    }
}

}  // namespace kavrel::host
