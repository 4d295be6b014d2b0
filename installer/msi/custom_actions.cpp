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
//   KavrelUninstall      deferred, on removal: the files the installation recorded go while they
//                        are as placed, the user's data stays
//   KavrelRepair         deferred, on repair (REINSTALL): the recorded scripts and the bootstrap
//                        placed again from the recorded settings; the configuration and the
//                        password file stay as they are
//
// They run as the system, and the program folder may be one that others can write: what they
// remove and write comes from the record the installation keeps in HKLM (installation_store.h),
// never from the files in the program folder, which are readable copies.
//
// Run again over its own installation (the same version, msiexec /i), the package installs
// again with the settings given, through the same journal; given none, it refuses and says what
// to pass.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install_journal.h"
#include "core/install_plan.h"
#include "file_record.h"
#include "installation_store.h"
#include "installer.h"
#include "kept_files.h"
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
#include "core/settings_record.h"

namespace {

using namespace kavrel;
using namespace kavrel::msi;
namespace record = kavrel::installer;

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

// The plan of an installation with these settings and the product the program folder holds.
host::InstallPlan PlanOf(const InstallSettings& record, const std::string& programFolder) {
    std::string product = ProductFolderOf(programFolder);
    os::Listing scripts = os::ListFiles(JoinPath(product, host::kProductScriptFolder, kStyle));
    return host::MakeInstallPlan(record, product, scripts.files, std::nullopt, kStyle);
}

// IIS's files for that plan, as the installation writes them.
host::WebServerFiles IisFilesOf(const host::InstallPlan& plan, const std::string& programFolder) {
    host::WebServerRequest iis = IisRequestFor(programFolder);
    return host::PlanWebServer(iis, plan, iis.launcher, kStyle, programFolder, false).files;
}

record::FileState Look(const std::string& path) {
    switch (os::KindOf(path)) {
    case os::PathKind::Missing: return {record::FileState::Missing, {}};
    case os::PathKind::File: break;
    case os::PathKind::Directory:
    case os::PathKind::Other: return {record::FileState::NotAFile, {}};
    case os::PathKind::Unknown: return {record::FileState::Unreadable, {}};
    }
    os::ReadResult read = os::ReadWholeFile(path);
    if (read.error != 0) return {record::FileState::Unreadable, {}};
    return {record::FileState::File, record::Sha256Hex(read.bytes)};
}

bool Recorded(const record::FileRecord& files, const std::string& path) {
    return std::any_of(files.entries.begin(), files.entries.end(), [&](const record::RecordedEntry& entry) {
        return entry.kind == record::EntryKind::File && record::ComparablePath(entry.path) == record::ComparablePath(path);
    });
}

// The installation as the package recorded it where only administrators write: what it placed,
// and the plan of its settings. installed.ini in the program folder is only a copy, which anyone
// who can write that folder may have changed: it is never read for what to remove or write.
struct TrustedInstallation {
    record::FileRecord files;
    host::InstallPlan plan;
};

std::optional<TrustedInstallation> RecordedInstallation(os::InstallerSession& session, const std::string& programFolder,
                                                        std::string& why) {
    std::optional<StoredInstallation> stored = ReadStoredInstallation(why);
    if (!stored) return std::nullopt;
    std::string where = "the record in HKLM\\" + std::string(kInstallationStoreKey);
    record::ParsedRecord parsed = record::ParseRecord(stored->files);
    host::IniFile ini = host::ParseIni(stored->settings);
    host::GatheredSettings gathered = host::GatherSettings(ini, where, {});
    host::FilledRecord filled = host::FillRecord(gathered.values, kStyle, programFolder);
    if (!parsed.error.empty() || !ini.error.empty() || !gathered.errors.empty() || !filled.errors.empty()) {
        why = where + " is not as the package writes it";
        return std::nullopt;
    }
    std::string copyPath = InstalledSettingsOf(programFolder);
    os::ReadResult copy = os::ReadWholeFile(copyPath);
    if (copy.error == 0 && copy.bytes != stored->settings) {
        session.Log("KavrelSetup: " + copyPath + " is not the installation's settings as recorded; going by " + where);
    }
    return TrustedInstallation{parsed.record, PlanOf(filled.record, programFolder)};
}

// What the installation there before placed in the site's folders and is still as placed
// (nothing when there was none): a file it placed is Kavrel's, not someone else's to keep.
std::vector<std::string> PlacedBefore(os::InstallerSession& session, const std::string& programFolder) {
    std::string why;
    std::optional<TrustedInstallation> before = RecordedInstallation(session, programFolder, why);
    if (!before) return {};
    std::vector<std::string> placed;
    for (const record::RemovalDecision& step : record::DecideRemoval(before->files, Look)) {
        if (step.entry.kind == record::EntryKind::File && step.remove) placed.push_back(step.entry.path);
    }
    return placed;
}

UINT CheckSettings(os::InstallerSession& session) {
    PropertyReader property = [&](const std::string& name) { return session.Property(name); };
    if (!session.Property("Installed").empty() && !GivesSettings(property)) {
        return Refuse(session, {AlreadyInstalledText(session.Property(kProgramFolderProperty))});
    }
    PackageRequest request = CheckPackageRequest(property);
    if (!request.problems.empty()) return Refuse(session, request.problems);
    session.Log("checked the settings: the installation can go ahead");
    std::string root = request.values.at("RootDirectory").value;
    ActionData installation = InstallationData(request);
    // Without a rollback script there is no commit either: the installation is final at once.
    installation.emplace_back(kKeepJournal, session.RollbackEnabled() ? "1" : "");
    ActionData rootOnly = {{"RootDirectory", root}};
    // Someone else's files where the installation places the site's: kept beside them.
    std::vector<KeptFile> kept = FilesToKeep(
        request.sitePaths, PlacedBefore(session, request.programFolder),
        [](const std::string& path) { return os::KindOf(path) == os::PathKind::File; },
        [](const std::string& path) { return os::KindOf(path) != os::PathKind::Missing; });
    AddKeptFiles(installation, kept);
    AddKeptFiles(rootOnly, kept);
    if (session.SetProperty(kInstallAction, EncodeActionData(installation)) != ERROR_SUCCESS ||
        session.SetProperty(kRollbackAction, EncodeActionData(rootOnly)) != ERROR_SUCCESS ||
        session.SetProperty(kCommitAction, EncodeActionData(installation)) != ERROR_SUCCESS) {
        return Refuse(session, {"cannot hand the settings to the installation"});
    }
    return ERROR_SUCCESS;
}

// The files kept beside the placed ones, added to the program folder's list, by which removal
// gives them their names back.
void RecordKeptFiles(os::InstallerSession& session, const std::string& programFolder,
                     const std::vector<KeptFile>& kept) {
    if (kept.empty()) return;
    std::string listPath = KeptListPathOf(programFolder);
    os::ReadResult read = os::ReadWholeFile(listPath);
    std::vector<KeptFile> listed = read.error == 0 ? ParseKeptList(read.bytes) : std::vector<KeptFile>{};
    for (const KeptFile& file : kept) {
        if (std::find(listed.begin(), listed.end(), file) == listed.end()) listed.push_back(file);
    }
    if (int error = os::ReplaceFileContent(listPath, KeptListText(listed))) {
        session.Log("KavrelSetup: cannot write " + listPath + ": " + os::ErrorText(error) +
                    "; the kept files keep their numbered names when Kavrel is removed");
    }
}

// Copies the files of someone else's that the installation replaces to their numbered names,
// before it replaces them (its journal puts the files themselves back when it fails). Empty, or
// why not.
std::string KeepFiles(os::InstallerSession& session, const std::vector<KeptFile>& kept) {
    for (const KeptFile& file : kept) {
        if (os::KindOf(file.copy) != os::PathKind::Missing) {
            return "cannot keep " + file.original + " as " + file.copy + ": that name is taken";
        }
        os::ReadResult read = os::ReadWholeFile(file.original);
        if (read.error != 0) return "cannot read " + file.original + ": " + os::ErrorText(read.error);
        if (int error = os::ReplaceFileContent(file.copy, read.bytes)) {
            return "cannot keep " + file.original + " as " + file.copy + ": " + os::ErrorText(error);
        }
        session.Log("kept the file that was at " + file.original + " before as " + file.copy);
    }
    return {};
}

// The copies go again where the installation did not happen: a copy only while the file has
// the same bytes again, as the journal put them back.
void DropKeptCopies(os::InstallerSession& session, const std::vector<KeptFile>& kept) {
    for (const KeptFile& file : kept) {
        os::ReadResult copy = os::ReadWholeFile(file.copy);
        os::ReadResult original = os::ReadWholeFile(file.original);
        if (copy.error != 0 || original.error != 0 || copy.bytes != original.bytes) continue;
        if (os::RemoveFile(file.copy) == 0) {
            session.Log("removed " + file.copy + ": " + file.original + " is as it was");
        }
    }
}

// The record of a final installation, where only administrators write: each file it placed
// with the SHA-256 of its bytes now, the copies it kept of someone else's files, and its
// folders, added to what the earlier installations recorded; and its settings. Removal and
// repair go by this alone.
void RecordInstallation(os::InstallerSession& session, const std::string& programFolder,
                        const InstallSettings& settings, const host::InstallPlan& plan,
                        const std::vector<std::string>& placed, const std::vector<KeptFile>& kept) {
    record::FileRecord files;
    std::string why;
    if (std::optional<StoredInstallation> earlier = ReadStoredInstallation(why)) {
        record::ParsedRecord parsed = record::ParseRecord(earlier->files);
        if (parsed.error.empty()) files = parsed.record;
    }
    for (const std::string& folder : {programFolder, plan.installationDirectory, plan.rootDirectory}) {
        files.AddWithin(folder);
    }
    for (const std::string& path : placed) {
        record::FileState state = Look(path);
        if (state.kind == record::FileState::File) files.Add({record::EntryKind::File, path, state.hash, {}});
    }
    for (const KeptFile& file : kept) {
        record::FileState state = Look(file.copy);
        if (state.kind == record::FileState::File) files.Add({record::EntryKind::Kept, file.copy, state.hash, file.original});
    }
    files.Add({record::EntryKind::Folder, plan.installationDirectory, {}, {}});
    files.Add({record::EntryKind::Folder, plan.rootDirectory, {}, {}});
    int error = StoreInstallation({record::RecordText(files), host::SettingsFileText(settings)});
    session.Log(error == 0 ? "recorded the installation in HKLM\\" + std::string(kInstallationStoreKey)
                           : "KavrelSetup: cannot record the installation in HKLM\\" + std::string(kInstallationStoreKey) +
                                 ": " + os::ErrorText(error) + "; removing Kavrel will leave its files");
}

// The settings of a final installation in the program folder: for its removal, and a settings
// file for the next installation (never the password); with WEBSERVER=iis, the appcmd lines
// beside the summary. Written once nothing can put the installation back any more, since neither
// the journal nor the installer would take them away.
void KeepSettings(os::InstallerSession& session, const PackageRequest& request) {
    host::FilledRecord filled = host::FillRecord(request.values, kStyle, request.programFolder);
    std::ostringstream kept;
    host::WriteSettingsFile(InstalledSettingsOf(request.programFolder), filled.record, kept);
    LogLines(session, kept.str());
    RecordKeptFiles(session, request.programFolder, request.kept);
    host::InstallPlan plan = PlanOf(filled.record, request.programFolder);
    std::vector<std::string> placed = SitePathsOf(plan);
    if (request.iis) {
        host::WebServerFiles iis = IisFilesOf(plan, request.programFolder);
        if (!iis.configPath.empty()) placed.push_back(iis.configPath);
        std::string commands = IisCommandsPathOf(plan.rootDirectory);
        int error = os::ReplaceFileContent(commands, IisCommandsText(iis.enabling));
        session.Log(error == 0 ? "wrote IIS's appcmd lines for this installation into " + commands +
                                     " (run it as an administrator)"
                               : "KavrelSetup: cannot write IIS's appcmd lines into " + commands + ": " +
                                     os::ErrorText(error) + "; they are in this log");
        if (error == 0) placed.push_back(commands);
    }
    RecordInstallation(session, request.programFolder, filled.record, plan, placed, request.kept);
}

UINT InstallProduct(os::InstallerSession& session) {
    std::optional<ActionData> data = ActionDataOf(session);
    if (!data) return Refuse(session, {"the installation's data is damaged"});
    PackageRequest request = RequestFromData(*data);
    host::InstallRequest install{request.values, ProductFolderOf(request.programFolder), std::nullopt,
                                 request.webUser};
    if (request.iis) install.webServer = IisRequestFor(request.programFolder);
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

    if (std::string notKept = KeepFiles(session, request.kept); !notKept.empty()) {
        DropKeptCopies(session, request.kept);
        return Refuse(session, {notKept});
    }
    host::InstallReport report = host::Install(prepared, password.password, exports);
    std::ostringstream out;
    host::PrintReport(report, out, out);
    LogLines(session, out.str());
    if (report.outcome != host::InstallOutcome::Installed) {
        DropKeptCopies(session, request.kept);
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
    DropKeptCopies(session, KeptFilesOf(*data));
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

// What the installation recorded that it placed goes, while it lies in the recorded folders and
// is as placed; anything else stays and the log names it. The configuration, its numbered
// backups and the password file are the user's data and stay whatever the record says.
UINT UninstallProduct(os::InstallerSession& session) {
    std::string programFolder = session.Property("CustomActionData");
    std::string why;
    std::optional<TrustedInstallation> installation = RecordedInstallation(session, programFolder, why);
    if (!installation) {
        session.Log("KavrelSetup: no record of the installation (" + why + "); nothing was removed from the site");
        return ERROR_SUCCESS;
    }
    int removed = 0;
    for (const record::RemovalDecision& step : record::DecideRemoval(installation->files, Look)) {
        const std::string& path = step.entry.path;
        if (step.entry.kind == record::EntryKind::Folder) {
            // a folder that still holds something (the site's data, the user's files) stays, quietly
            if (step.remove && os::RemoveEmptyDirectory(path) == 0) session.Log("removed the folder " + path);
            continue;
        }
        if (!step.remove) {
            if (!step.why.empty()) session.Log("left " + path + ": " + step.why);
            continue;
        }
        if (step.entry.kind == record::EntryKind::Kept) {
            // Someone else's file gets its name back once the package's file there is gone.
            const std::string& original = step.entry.original;
            int error = os::KindOf(original) == os::PathKind::Missing ? os::MoveToFreeName(path, original) : -1;
            session.Log(error == 0 ? "gave " + original + " back the file kept as " + path
                                   : "left " + path + ": cannot give it its name " + original + " back");
            continue;
        }
        int error = os::RemoveFile(path);
        if (error == 0) ++removed;
        session.Log(error == 0 ? "removed " + path : "cannot remove " + path + ": " + os::ErrorText(error));
    }
    // The readable copies in the program folder, which the package's own folder is.
    for (const std::string& copy : {KeptListPathOf(programFolder), InstalledSettingsOf(programFolder)}) {
        if (os::KindOf(copy) == os::PathKind::File && os::RemoveFile(copy) == 0) session.Log("removed " + copy);
    }
    if (int error = ForgetStoredInstallation()) {
        session.Log("KavrelSetup: cannot remove the record HKLM\\" + std::string(kInstallationStoreKey) + ": " +
                    os::ErrorText(error));
    }
    session.Log("removed " + std::to_string(removed) + " installed files; kept the configuration, its backups and "
                "the password file in " + installation->plan.rootDirectory);
    return ERROR_SUCCESS;
}

// Repair: the scripts and the bootstrap again, as the installation placed them: the ones its
// record holds, where its recorded settings put them (a script added to the program folder's
// product is not one of them). The password is never asked for nor written: kavrel.pwd stays,
// as does the configuration, the webmaster's.
UINT RepairProduct(os::InstallerSession& session) {
    std::string programFolder = session.Property("CustomActionData");
    std::string why;
    std::optional<TrustedInstallation> installation = RecordedInstallation(session, programFolder, why);
    if (!installation) return Refuse(session, {"nothing to repair it from: no record of the installation (" + why + ")"});
    host::InstallPlan& plan = installation->plan;
    record::FileRecord& files = installation->files;
    std::string journal = JoinPath(plan.rootDirectory, host::kJournalName, kStyle);
    if (os::KindOf(journal) != os::PathKind::Missing) {
        return Refuse(session, {"an interrupted installation into " + plan.rootDirectory +
                                " has not been put back yet: run kavrel-install --recover with the same settings"});
    }
    std::string libraryPath = JoinPath(programFolder, KAVREL_SETUP_LIBRARY_NAME, kStyle);
    std::string error;
    os::LoadedLibrary library = os::LoadedLibrary::Load(libraryPath, error);
    if (!library) return Refuse(session, {"cannot load the setup library " + libraryPath + ": " + error});
    SetupExports exports;
    std::vector<std::string> missing = BindByName(exports, [&](const char* name) { return library.Symbol(name); });
    if (!missing.empty()) return Refuse(session, {"the setup library has no export " + missing.front()});

    if (os::KindOf(plan.installationDirectory) == os::PathKind::Missing) {
        if (int made = os::MakeDirectory(plan.installationDirectory)) {
            session.Error("Kavrel was not repaired: cannot make the folder " + plan.installationDirectory + ": " +
                          os::ErrorText(made));
            return ERROR_INSTALL_FAILURE;
        }
        session.Log("made the folder " + plan.installationDirectory);
    }
    auto writable = [](const std::string& text) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        return buffer;
    };
    // Each file placed again is recorded again with its bytes now, for the next removal.
    auto placedAgain = [&](const std::string& path) {
        record::FileState state = Look(path);
        if (state.kind == record::FileState::File) files.Add({record::EntryKind::File, path, state.hash, {}});
    };
    for (const host::PlacedScript& script : plan.scripts) {
        if (!Recorded(files, script.destination)) {
            session.Log("left " + script.destination + ": the installation did not place it");
            continue;
        }
        std::vector<char> header = writable(plan.header);
        if (exports.installKavrelFile(script.source.c_str(), script.destination.c_str(), header.data()) != 0) {
            session.Error("Kavrel was not repaired: cannot place " + script.source + " as " + script.destination);
            return ERROR_INSTALL_FAILURE;
        }
        placedAgain(script.destination);
        session.Log("placed the script " + FileNameOf(script.source, kStyle) + " again as " + script.destination);
    }
    if (!Recorded(files, plan.bootstrapPath)) {
        session.Log("left " + plan.bootstrapPath + ": the installation did not place it");
    } else {
        std::vector<char> mainScript = writable(plan.mainScriptPath);
        if (exports.installBootStrap(plan.bootstrapPath.c_str(), mainScript.data()) != 0) {
            session.Error("Kavrel was not repaired: cannot write the bootstrap " + plan.bootstrapPath);
            return ERROR_INSTALL_FAILURE;
        }
        placedAgain(plan.bootstrapPath);
        session.Log("wrote the bootstrap " + plan.bootstrapPath + " again (runs " + plan.mainScriptPath + ")");
    }
    std::optional<StoredInstallation> stored = ReadStoredInstallation(why);
    if (stored) stored->files = record::RecordText(files);
    if (int failed = stored ? StoreInstallation(*stored) : ERROR_FILE_NOT_FOUND) {
        session.Log("KavrelSetup: cannot record the repaired files in HKLM\\" + std::string(kInstallationStoreKey) +
                    ": " + os::ErrorText(failed));
    }
    session.Log("kept the configuration " + plan.configPath + " and the password file " + plan.passwordPath +
                " as they are");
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
__declspec(dllexport) UINT __stdcall KavrelRepair(MSIHANDLE handle) { return Guarded(handle, RepairProduct); }
}
