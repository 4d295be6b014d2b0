/*
 * Runs the interactive installation: it loads the setup library, shows its pages, installs what
 * the last page's check prepared, and reports to both the streams and message boxes. The answers
 * and the prepared installation are shared with the check by reference. The settings file and the
 * file list are written only after a successful installation.
 */
#include "wizard/wizard_installation.h"

#include <sstream>

#include "core/exit_status.h"
#include "core/setting_fields.h"
#include "file_list_output.h"
#include "installer.h"
#include "os/environment.h"
#include "settings_file_output.h"
#include "wizard/wizard_window.h"

namespace kavrel::host::wizard {
namespace {

// Needs at least one problem, since the message box shows the first; err gets them all.
int Refuse(const std::vector<std::string>& problems, std::ostream& err) {
    PrintRefusal(problems, err);
    ShowMessage(nullptr, "Kavrel cannot be installed: " + problems.front(), MB_ICONERROR);
    return kRefused;
}

}  // namespace

int RunWizardInstallation(const WizardRequest& request, std::ostream& out, std::ostream& err) {
    // Has to outlive both the wizard and Install: the pages come from its module, and Install uses
    // its exports.
    BoundSetup setup = LoadSetupLibrary();
    if (!setup.problems.empty()) return Refuse(setup.problems, err);

    // The last page's Next prepares the installation; what it prepared is what is installed.
    WizardAnswers answers;
    answers.values = request.initial;
    PreparedInstall prepared;
    WizardRun run = RunWizard(static_cast<HMODULE>(setup.library.Module()), answers, [&](const WizardAnswers& entered) {
        // IIS, the one server of the page that a file configures, gets its web.config.
        std::optional<WebServerRequest> web;
        if (entered.server == WebServer::Iis) {
            web.emplace();
            web->server = web::WebServer::Iis;
        }
        // Runs again at each accepted Next on the last page, so a later attempt replaces the
        // earlier result, problems included.
        prepared = Prepare({entered.values, request.productDirectory, request.mail, request.webReader, web});
        return prepared.problems;
    });
    // Looked at before prepared, which after a cancel may be unfilled or left from a refused
    // attempt.
    if (run.end == WizardEnd::Cancelled) {
        err << "kavrel-install: cancelled in the wizard; nothing was written\n";
        return kCancelled;
    }
    if (run.end == WizardEnd::Failed) return Refuse({run.error}, err);
    if (!prepared.problems.empty()) return Refuse(prepared.problems, err);

    InstallReport report = Install(prepared, answers.password, setup.exports);
    // Collected first because the same text goes to err and into the message box.
    std::ostringstream failures;
    PrintReport(report, out, failures);
    err << failures.str();
    if (report.outcome != InstallOutcome::Installed) {
        ShowMessage(nullptr, "Kavrel was not installed.\n\n" + failures.str(), MB_ICONERROR);
        return ExitStatusOf(report);
    }

    std::string hint = WebServerHint(answers.server, os::ProgramDirectory() + "kavrelrun.exe",
                                     FieldText(prepared.record.InstallationDirectory));
    std::string server(WebServerName(answers.server));
    if (report.webServerEnabling.empty()) {
        out << "\nTo serve Kavrel with " << server << ":\n  " << hint << '\n';
    } else {
        // The report printed these lines already; the message shows them too.
        hint.clear();
        // Each line brings its own line break, so the list starts below the "with ...:" text of
        // the message.
        for (const std::string& line : report.webServerEnabling) hint += "\n" + line;
    }
    ShowMessage(nullptr, InstalledText(report) + "\nTo serve Kavrel with " + server + ": " + hint, MB_ICONINFORMATION);
    // The installation is already done here. If the settings file fails, its status is returned
    // and the file list is not written.
    int written = WriteSettingsFile(request.settingsOutput, prepared.record, err);
    return written != kInstalled ? written : WriteFileList(request.fileListOutput, prepared.plan, err);
}

}  // namespace kavrel::host::wizard
