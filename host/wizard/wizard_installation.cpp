#include "wizard/wizard_installation.h"

#include <sstream>

#include "exit_status.h"
#include "installer.h"
#include "os/library_loader.h"
#include "os/environment.h"
#include "prepared_install.h"
#include "setting_fields.h"
#include "settings_file_output.h"
#include "setup_binding.h"
#include "wizard/wizard_window.h"

namespace kavrel::host::wizard {
namespace {

// The record and plan that the answers give, or why there is none.
struct Outcome {
    FilledRecord filled;
    PreparedInstall prepared;
    std::vector<std::string> problems;
};

Outcome Prepare(const WizardAnswers& answers, const WizardRequest& request) {
    Outcome outcome;
    outcome.filled = FillRecord(answers.values, os::NativePathStyle(), os::CurrentDirectory());
    if (!outcome.filled.errors.empty()) {
        outcome.problems = outcome.filled.errors;
        return outcome;
    }
    outcome.prepared = PrepareInstall(outcome.filled.record, request.productDirectory, request.mail);
    outcome.problems = outcome.prepared.problems;
    return outcome;
}

int Refuse(const std::string& error, std::ostream& err) {
    err << "kavrel-install: " << error << "\nkavrel-install: nothing was written\n";
    ShowMessage(nullptr, "Kavrel cannot be installed: " + error, MB_ICONERROR);
    return kRefused;
}

}  // namespace

int RunWizardInstallation(const WizardRequest& request, std::ostream& out, std::ostream& err) {
    std::string libraryPath = os::ProgramDirectory() + KAVREL_SETUP_LIBRARY_NAME;
    std::string loadError;
    os::LoadedLibrary library = os::LoadedLibrary::Load(libraryPath, loadError);
    if (!library) return Refuse("cannot load the setup library " + libraryPath + ": " + loadError, err);
    SetupExports setup;
    std::vector<std::string> missing = BindSetupFunctions(library, setup);
    if (!missing.empty()) return Refuse(missing.front(), err);

    WizardAnswers answers;
    answers.values = request.initial;
    WizardRun run = RunWizard(static_cast<HMODULE>(library.Module()), answers, [&](const WizardAnswers& entered) {
        return Prepare(entered, request).problems;
    });
    if (run.end == WizardEnd::Cancelled) {
        err << "kavrel-install: cancelled in the wizard; nothing was written\n";
        return kCancelled;
    }
    if (run.end == WizardEnd::Failed) return Refuse(run.error, err);

    Outcome outcome = Prepare(answers, request);
    if (!outcome.problems.empty()) return Refuse(outcome.problems.front(), err);

    InstallSettings given = outcome.filled.record;  // the library rewrites RootDirectory in place
    std::ostringstream steps;
    std::ostringstream failures;
    InstallOutcome installed = Install(outcome.prepared.plan, outcome.filled.record, answers.password, setup,
                                       steps, failures);
    out << steps.str();
    err << failures.str();
    if (installed != InstallOutcome::Installed) {
        ShowMessage(nullptr, "Kavrel was not installed.\n\n" + failures.str(), MB_ICONERROR);
        return installed == InstallOutcome::Refused      ? kRefused
               : installed == InstallOutcome::RolledBack ? kRolledBack
                                                         : kRollbackIncomplete;
    }

    std::string hint = WebServerHint(answers.server, os::ProgramDirectory() + "kavrelrun.exe",
                                     FieldIn(outcome.filled.record, *FindSettingField("InstallationDirectory")));
    std::string server(WebServerName(answers.server));
    out << "\nTo serve Kavrel with " << server << ":\n  " << hint << '\n';
    std::string report = steps.str();
    std::size_t summary = report.find("Kavrel is installed:");
    ShowMessage(nullptr,
                (summary == std::string::npos ? report : report.substr(summary)) + "\nTo serve Kavrel with " + server +
                    ": " + hint,
                MB_ICONINFORMATION);
    return WriteSettingsFile(request.settingsOutput, given, err);
}

}  // namespace kavrel::host::wizard
