// The package's custom actions, run by msiexec from the Binary table. They are thin: the
// settings are judged by kavrel-install's rules and the installation goes through its pipeline
// (Prepare, Install, the journal), so the package checks, writes, puts back and says what
// kavrel-install would; every line kavrel-install prints goes to the installation log instead.
//
//   KavrelCheckSettings  immediate, before anything is written: refuses what kavrel-install refuses
//   KavrelInstall        deferred, after the programs are copied: the installation itself
//   KavrelRollback       rollback: puts the installation back through its journal when it, or
//                        anything after it, fails
//   KavrelCommit         commit: once the whole package is installed, the journal goes
//   KavrelUninstall      deferred, on removal: the placed scripts go, the user's data stays
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install_journal.h"
#include "core/install_plan.h"
#include "installer.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/win32/installer_session.h"
#include "os/library_loader.h"
#include "package_request.h"
#include "password_file.h"
#include "rules/path_text.h"
#include "core/setting_fields.h"
#include "settings_file_output.h"
#include "core/settings_ini.h"

namespace {

using namespace kavrel;
using namespace kavrel::msi;

constexpr PathStyle kStyle = PathStyle::Windows;
constexpr const char* kInstallAction = "KavrelInstall";
constexpr const char* kRollbackAction = "KavrelRollback";
constexpr const char* kCommitAction = "KavrelCommit";
constexpr const char* kKeepJournal = "KeepJournal";

void LogLines(os::InstallerSession& session, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) session.Log(line);
    }
}

// The problems as kavrel-install prints them, in the log and (with a user interface) in a box.
UINT Refuse(os::InstallerSession& session, const std::vector<std::string>& problems) {
    std::ostringstream text;
    host::PrintRefusal(problems, text);
    LogLines(session, text.str());
    session.Error("Kavrel cannot be installed:\n" + text.str());
    return ERROR_INSTALL_FAILURE;
}

std::optional<ActionData> ActionDataOf(os::InstallerSession& session) {
    return DecodeActionData(session.Property("CustomActionData"));
}

UINT CheckSettings(os::InstallerSession& session) {
    PackageRequest request = CheckPackageRequest([&](const std::string& name) { return session.Property(name); });
    if (!request.problems.empty()) return Refuse(session, request.problems);
    session.Log("checked the settings: the installation can go ahead");
    std::string root = request.values.at("RootDirectory").value;
    ActionData installation = InstallationData(request);
    // Without a rollback script there is no commit either: the installation is final at once.
    installation.emplace_back(kKeepJournal, session.RollbackEnabled() ? "1" : "");
    ActionData rootOnly = {{"RootDirectory", root}};
    if (session.SetProperty(kInstallAction, EncodeActionData(installation)) != ERROR_SUCCESS ||
        session.SetProperty(kRollbackAction, EncodeActionData(rootOnly)) != ERROR_SUCCESS ||
        session.SetProperty(kCommitAction, EncodeActionData(installation)) != ERROR_SUCCESS) {
        return Refuse(session, {"cannot hand the settings to the installation"});
    }
    return ERROR_SUCCESS;
}

// The settings of a final installation in the program folder: for its removal, and a settings
// file for the next installation (never the password). Written once nothing can put the
// installation back any more, since neither the journal nor the installer would take it away.
void KeepSettings(os::InstallerSession& session, const PackageRequest& request) {
    host::FilledRecord filled = host::FillRecord(request.values, kStyle, request.programFolder);
    std::ostringstream kept;
    host::WriteSettingsFile(InstalledSettingsOf(request.programFolder), filled.record, kept);
    LogLines(session, kept.str());
}

UINT InstallProduct(os::InstallerSession& session) {
    std::optional<ActionData> data = ActionDataOf(session);
    if (!data) return Refuse(session, {"the installation's data is damaged"});
    PackageRequest request = RequestFromData(*data);
    host::InstallRequest install{request.values, ProductFolderOf(request.programFolder), std::nullopt,
                                 request.webUser};
    host::PreparedInstall prepared = host::Prepare(install);
    if (!prepared.interrupted.empty()) {
        // What an interrupted run left goes back first, as kavrel-install does it.
        std::string root = host::FieldText(prepared.record.RootDirectory);
        host::RecoveryReport recovered = host::RecoverInterrupted(root);
        std::ostringstream out;
        host::PrintRecovery(recovered, root, out, out);
        LogLines(session, out.str());
        if (!recovered.failure.empty() || !recovered.notUndone.empty()) {
            return Refuse(session, {"an interrupted installation into " + root + " could not be put back"});
        }
        prepared = host::Prepare(install);
    }
    if (!prepared.problems.empty()) return Refuse(session, prepared.problems);
    prepared.keepJournal = ValueOf(*data, kKeepJournal) == "1";

    std::string libraryPath = JoinPath(request.programFolder, KAVREL_SETUP_LIBRARY_NAME, kStyle);
    std::string error;
    os::LoadedLibrary library = os::LoadedLibrary::Load(libraryPath, error);
    if (!library) return Refuse(session, {"cannot load the setup library " + libraryPath + ": " + error});
    SetupExports exports;
    std::vector<std::string> missing = BindByName(exports, [&](const char* name) { return library.Symbol(name); });
    if (!missing.empty()) return Refuse(session, {"the setup library has no export " + missing.front()});

    host::PasswordText password = host::ReadPasswordFile(request.passwordFile);
    if (!password.error.empty()) return Refuse(session, {password.error});

    host::InstallReport report = host::Install(prepared, password.password, exports);
    std::ostringstream out;
    host::PrintReport(report, out, out);
    LogLines(session, out.str());
    if (report.outcome != host::InstallOutcome::Installed) {
        session.Error("Kavrel was not installed: " + report.failure);
        return ERROR_INSTALL_FAILURE;
    }
    if (!prepared.keepJournal) KeepSettings(session, request);
    return ERROR_SUCCESS;
}

UINT RollBackInstallation(os::InstallerSession& session) {
    std::optional<ActionData> data = ActionDataOf(session);
    std::string root = data ? ValueOf(*data, "RootDirectory") : std::string();
    if (root.empty()) return ERROR_SUCCESS;
    host::RecoveryReport recovered = host::RecoverInterrupted(root);
    std::ostringstream out;
    host::PrintRecovery(recovered, root, out, out);
    LogLines(session, out.str());
    return ERROR_SUCCESS;  // a rollback goes on whatever happens
}

UINT MakeFinal(os::InstallerSession& session) {
    std::optional<ActionData> data = ActionDataOf(session);
    if (!data) return ERROR_SUCCESS;
    PackageRequest request = RequestFromData(*data);
    std::string root = request.values["RootDirectory"].value;
    if (ValueOf(*data, kKeepJournal) != "1" || root.empty()) return ERROR_SUCCESS;
    KeepSettings(session, request);
    std::vector<std::string> leftOver;
    std::string failure = host::CommitInstallation(root, leftOver);
    // The package is installed either way, but a journal that stays would have the next run into
    // the root put this installation back: the log says so.
    session.Log(failure.empty() ? "the installation into " + root + " is final"
                                : "KavrelSetup: the installation's journal stays in " + root + " (" + failure +
                                      "); remove " + JoinPath(root, host::kJournalName, kStyle) + " by hand, or the next installation "
                                      "into it puts this one back");
    for (const std::string& copy : leftOver) session.Log("KavrelSetup: cannot remove " + copy);
    return ERROR_SUCCESS;
}

// What the installation placed goes; the configuration, its numbered backups and the password
// file are the user's data and stay.
UINT UninstallProduct(os::InstallerSession& session) {
    std::string programFolder = session.Property("CustomActionData");
    std::string settingsPath = InstalledSettingsOf(programFolder);
    os::ReadResult read = os::ReadWholeFile(settingsPath);
    if (read.error != 0) {
        session.Log("no installation to remove: cannot read " + settingsPath + ": " + os::ErrorText(read.error));
        return ERROR_SUCCESS;
    }
    host::IniFile ini = host::ParseIni(read.bytes);
    host::GatheredSettings gathered = host::GatherSettings(ini, settingsPath, {});
    host::FilledRecord filled = host::FillRecord(gathered.values, kStyle, programFolder);
    if (!ini.error.empty() || !gathered.errors.empty() || !filled.errors.empty()) {
        session.Log("the placed files stay: " + settingsPath + " is not the installation's settings file");
        return ERROR_SUCCESS;
    }
    std::string product = ProductFolderOf(programFolder);
    os::Listing scripts = os::ListFiles(JoinPath(product, host::kProductScriptFolder, kStyle));
    host::InstallPlan plan = host::MakeInstallPlan(filled.record, product, scripts.files, std::nullopt, kStyle);

    auto remove = [&](const std::string& path) {
        if (os::KindOf(path) != os::PathKind::File) return;
        int error = os::RemoveFile(path);
        session.Log(error == 0 ? "removed " + path : "cannot remove " + path + ": " + os::ErrorText(error));
    };
    for (const host::PlacedScript& script : plan.scripts) remove(script.destination);
    remove(plan.bootstrapPath);
    remove(plan.summaryPath);
    remove(settingsPath);
    // Folders only when nothing else is in them.
    for (const std::string& folder : {plan.installationDirectory, plan.rootDirectory}) {
        if (os::RemoveEmptyDirectory(folder) == 0) session.Log("removed the folder " + folder);
    }
    session.Log("kept the configuration, its backups and the password file in " + plan.rootDirectory);
    return ERROR_SUCCESS;
}

// No exception may cross into msiexec.
template <typename Action>
UINT Guarded(MSIHANDLE handle, Action action) {
    os::InstallerSession session(handle);
    try {
        return action(session);
    } catch (const std::exception& failure) {
        session.Log(std::string("KavrelSetup: ") + failure.what());
    } catch (...) {
        session.Log("KavrelSetup: an unexpected failure");
    }
    return ERROR_INSTALL_FAILURE;
}

}  // namespace

extern "C" {
__declspec(dllexport) UINT __stdcall KavrelCheckSettings(MSIHANDLE handle) { return Guarded(handle, CheckSettings); }
__declspec(dllexport) UINT __stdcall KavrelInstall(MSIHANDLE handle) { return Guarded(handle, InstallProduct); }
__declspec(dllexport) UINT __stdcall KavrelRollback(MSIHANDLE handle) { return Guarded(handle, RollBackInstallation); }
__declspec(dllexport) UINT __stdcall KavrelCommit(MSIHANDLE handle) { return Guarded(handle, MakeFinal); }
__declspec(dllexport) UINT __stdcall KavrelUninstall(MSIHANDLE handle) { return Guarded(handle, UninstallProduct); }
}
