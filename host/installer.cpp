#include "installer.h"

#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "core/file_key.h"
#include "disk_checks.h"
#include "install_journal.h"
#include "install_manifest.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_system.h"
#include "os/interruption.h"
#include "os/target_lock.h"
#include "recovery.h"
#include "web_server/web_install.h"

namespace kavrel::host {
namespace {

// A string the library may rewrite in place.
std::vector<char> Writable(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}


class Run {
public:
    InstallReport report;
    InstallJournal journal;
    // What the installations into the root placed, this run's added. A step that places a file or
    // link of its own beyond the plan's adds it with manifest.Add(kind, path), so that
    // --uninstall removes it too.
    ManifestUpdate manifest;
    // The locks of the root and the installation folder, held until the run is over.
    os::TargetLock rootLock, installationLock;

    // Notes the step; false (with the reason) when the export reported a failure.
    bool Step(const std::string& what, const char* exportName, int result, bool succeeded) {
        if (succeeded) {
            report.steps.push_back(what);
            return NotInterrupted(what);
        }
        report.failure = "step failed: " + what + ": " + exportName + " returned " + std::to_string(result);
        return false;
    }

    // An interruption ends the run after the step in progress, which is then put back with the rest.
    bool NotInterrupted(const std::string& lastStep) {
        std::string interruption = os::InterruptionRequested();
        if (interruption.empty()) return true;
        report.failure = "stopped by " + interruption + " after: " + lastStep;
        return false;
    }

    // Gives a file the run wrote its mode, whatever it took over from the file it replaced
    // (never a write bit for group or others), then lets the web server's group read it.
    bool Placed(const std::string& path, unsigned mode, const std::string& reader) {
        if (int error = os::SetFileMode(path, mode)) {
            report.failure = "step failed: give " + path + " its mode: " + os::ErrorText(error);
            return false;
        }
        return Shared(path, reader);
    }

    // Lets the web server's group read a file or folder the run wrote; true when there is none.
    bool Shared(const std::string& path, const std::string& reader) {
        if (reader.empty()) return true;
        if (int error = os::ShareWithGroup(path, reader)) {
            report.failure = "step failed: let " + reader + " read " + path + ": " + os::ErrorText(error);
            return false;
        }
        return true;
    }

    InstallReport Undo() {
        InstallJournal::Report undone = journal.RollBack([this] {
            rootLock = os::TargetLock();
            installationLock = os::TargetLock();
        });
        report.undone = std::move(undone.undone);
        report.notUndone = std::move(undone.failed);
        report.outcome = report.notUndone.empty() ? InstallOutcome::RolledBack : InstallOutcome::RollbackIncomplete;
        return std::move(report);
    }
};

// kavrel-mail says how it ended, in a status file; another mailer is only started and says nothing.
bool AnswersForItsMail(const std::string& mailer) {
    return FileNameOf(mailer, os::NativePathStyle()).rfind("kavrel-mail", 0) == 0;
}

// Waits for kavrel-mail's status file (renamed into place when it ends) and removes it; empty
// when the server took the message, else why not.
std::string AwaitMailerAnswer(const std::string& statusFile) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (os::KindOf(statusFile) != os::PathKind::File) {
        if (Clock::now() > deadline) return "the mailer did not say within 120 s whether it sent the summary";
        if (!os::InterruptionRequested().empty()) return "the wait for the mailer was interrupted";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    os::ReadResult answer = os::ReadWholeFile(statusFile);
    // Read, the answer is done with; one that cannot be removed stays as a stray file and never
    // misleads a later run, whose status file has its own process id in its name.
    static_cast<void>(os::RemoveFile(statusFile));
    if (answer.error != 0) return "cannot read the mailer's answer " + statusFile + ": " + os::ErrorText(answer.error);
    std::string::size_type lineEnd = answer.bytes.find('\n');
    if (answer.bytes.substr(0, lineEnd) == "0") return {};
    std::string reason = lineEnd == std::string::npos ? std::string() : answer.bytes.substr(lineEnd + 1);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason.empty() ? "the mailer did not send it" : reason;
}

// What the steps of one run share: the prepared plan and its inputs, the record the library
// rewrites in place, and who may read the password once stored.
struct StepInput {
    const PreparedInstall& prepared;
    const InstallPlan& plan;
    const std::string& password;
    const SetupExports& setup;
    InstallSettings record;  // the library rewrites its RootDirectory in place
    std::string whoCanRead;
};

// Every step returns false, with run.report.failure saying why, when it failed.
using StepFunction = bool (*)(Run& run, StepInput& input);

// The folders first, so that the root can be locked before anything in it is looked at.
bool MakeFolders(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    for (const std::string& folder : plan.foldersToMake) {
        int error = os::MakeDirectory(folder);
        if (error != 0) {
            run.report.failure = "step failed: make the folder " + folder + ": " + os::ErrorText(error);
            return false;
        }
        run.journal.AddCreatedDirectory(folder);
        run.report.steps.push_back("made the folder " + folder);
        if (int denied = os::GiveFolderItsOwnAccess(folder, plan.webReader)) {
            run.report.failure = "step failed: give the folder " + folder + " an access list of its own: " +
                                 os::ErrorText(denied);
            return false;
        }
        if (!run.Shared(folder, plan.webReader) || !run.NotInterrupted("made the folder " + folder)) return false;
    }
    return true;
}

// Both folders are locked: two runs into one installation folder are refused whatever their roots.
Problem LockBothFolders(Run& run, const InstallPlan& plan) {
    Problem locked = LockFolder(plan.rootDirectory, run.rootLock);
    if (!locked && FileKey(plan.installationDirectory, os::NativePathStyle()) !=
                       FileKey(plan.rootDirectory, os::NativePathStyle())) {
        locked = LockFolder(plan.installationDirectory, run.installationLock);
    }
    return locked;
}

// The journal, written before the first change to a target; the manifest's check comes first.
Problem BeginJournal(Run& run, const StepInput& input) {
    const InstallPlan& plan = input.plan;
    const std::size_t abandoned = RemoveAbandoned(plan.rootDirectory).size();
    if (abandoned > 0) {
        run.report.steps.push_back("removed " + std::to_string(abandoned) +
                                   " files that an installation killed before its journal was whole left in " +
                                   plan.rootDirectory);
    }
    JournalScope scope{plan.installationDirectory, plan.rootDirectory, {}};
    if (plan.webServer) {
        scope.files.push_back(plan.webServer->configPath);
        if (!plan.webServer->linkPath.empty()) scope.files.push_back(plan.webServer->linkPath);
        scope.files.insert(scope.files.end(), plan.webServer->touched.begin(), plan.webServer->touched.end());
    }
    run.journal.SetScope(std::move(scope));
    std::vector<std::string> targets = plan.TargetFiles();
    if (Problem untrusted = run.manifest.Begin(plan, targets)) return untrusted;
    if (Problem unread = run.journal.Record(targets, plan.configPath)) return unread;
    if (input.prepared.keepBackups) {
        Problem unplanned = run.journal.PlanBackupRemoval(*input.prepared.keepBackups, run.journal.Existed(plan.configPath));
        if (unplanned) return unplanned;
    }
    return run.journal.Keep(JoinPath(plan.rootDirectory, kJournalName, os::NativePathStyle()));
}

// The locks and the journal: nothing but the folders above was made yet.
bool Begin(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    Problem notBegun = LockBothFolders(run, plan);
    if (!notBegun &&
        os::KindOf(JoinPath(plan.rootDirectory, kJournalName, os::NativePathStyle())) != os::PathKind::Missing) {
        notBegun = "an interrupted installation into " + plan.rootDirectory +
                   " has not been put back yet: run kavrel-install --recover with the same settings";
    } else if (!notBegun) {
        notBegun = BeginJournal(run, input);
    }
    if (!notBegun) return true;
    run.report.failure = notBegun.Reason();
    return false;
}

bool PlaceScripts(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    for (const PlacedScript& script : plan.scripts) {
        std::vector<char> header = Writable(plan.header);
        int result = input.setup.installKavrelFile(script.source.c_str(), script.destination.c_str(), header.data());
        std::string name = FileNameOf(script.source, os::NativePathStyle());
        if (!run.Step("placed the script " + name + " as " + script.destination,
                      "KaInstallKavrelFile", result, result == 0) ||
            !run.Placed(script.destination, 0644, plan.webReader)) {
            return false;
        }
    }
    return true;
}

bool WriteBootstrap(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    std::vector<char> mainScript = Writable(plan.mainScriptPath);
    int result = input.setup.installBootStrap(plan.bootstrapPath.c_str(), mainScript.data());
    return run.Step("wrote the bootstrap " + plan.bootstrapPath + " (runs " + plan.mainScriptPath + ")",
                    "KaInstallBootStrap", result, result == 0) &&
           run.Placed(plan.bootstrapPath, 0644, plan.webReader);
}

bool BuildConfiguration(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    std::vector<std::string> setAside;
    if (Problem failed = run.journal.MakeRoomForBackup(setAside)) {
        run.report.failure = "step failed: " + failed.Reason();
        return false;
    }
    for (const std::string& backup : setAside) {
        run.report.steps.push_back("set the oldest configuration backup " + backup +
                                   " aside, to make room for a new one (--keep-backups)");
    }
    int result = input.setup.buildConfigFile(plan.templatePath.c_str(), plan.configPath.c_str(), &input.record);
    if (!run.Step("built the configuration " + plan.configPath + " from " + plan.templatePath, "KaBuildConfigFile",
                  result, result == 0) ||
        !run.Placed(plan.configPath, 0640, plan.webReader)) {
        return false;
    }
    // The library keeps the previous configuration only when it can (a full disk, all backup names
    // taken): a configuration replaced without a backup would lose the webmaster's own additions.
    if (!run.journal.Existed(plan.configPath)) return true;
    if (Problem missing = run.journal.NewBackupMissing(&run.report.backup)) {
        run.report.failure = "step failed: built the configuration " + plan.configPath + ", but " + missing.Reason() +
                             " (is the disk full, or are all " + std::to_string(KAVREL_BACKUP_COUNT) +
                             " backup names " + plan.configPath + ".0 to ." + std::to_string(KAVREL_BACKUP_COUNT - 1) +
                             " taken?); the previous configuration is put back: make room, or move old backups "
                             "away, and run again";
        return false;
    }
    run.report.steps.push_back("kept the previous configuration as " + run.report.backup);
    return true;
}

// The password is never readable by others, not even while it is written: an old file is made
// private before its replacement takes its mode, and a new one is created private.
bool StorePassword(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    int result = 0;
    {
        os::PrivateCreation privately;
        if (os::KindOf(plan.passwordPath) == os::PathKind::File) {
            if (int error = os::MakeOwnerOnly(plan.passwordPath)) {
                run.report.failure = "step failed: make " + plan.passwordPath + " private: " + os::ErrorText(error);
                return false;
            }
        }
        result = input.setup.storePassword(plan.passwordPath.c_str(), input.password.c_str());
    }
    if (!run.Step("stored the webmaster password in " + plan.passwordPath, "KaStorePassword", result, result == 0)) {
        return false;
    }
    if (int error = os::MakeSecret(plan.passwordPath, plan.webReader, run.journal.Existed(plan.passwordPath),
                                   input.whoCanRead)) {
        run.report.failure = "step failed: make " + plan.passwordPath + " readable by its owner" +
                             (plan.webReader.empty() ? std::string() : " and " + plan.webReader) +
                             " alone: " + os::ErrorText(error);
        return false;
    }
    return true;
}

bool WriteSummary(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    int result = input.setup.createInstallSummaryFile(plan.summaryPath.c_str(), &input.record);
    return run.Step("wrote the installation summary " + plan.summaryPath, "KaCreateInstallSummaryFile", result,
                    result == 0) &&
           run.Placed(plan.summaryPath, 0644, "");
}

bool WriteWebServer(Run& run, StepInput& input) {
    if (!input.plan.webServer) return true;
    const WebServerFiles& web = *input.plan.webServer;
    if (Problem failed = WriteWebServerFiles(web)) {
        run.report.failure = "step failed: " + failed.Reason();
        return false;
    }
    if (!run.Placed(web.configPath, 0644, "")) return false;
    run.report.steps.push_back("wrote the " + std::string(web::TitleOf(web.server)) + " configuration " +
                               web.configPath);
    if (!web.linkPath.empty()) run.report.steps.push_back("linked " + web.linkPath + " to " + web.linkTarget);
    return run.NotInterrupted("wrote the web server configuration");
}

#ifndef _WIN32
// The server's own test judges the whole configuration with this file enabled: a configuration
// it refuses is put back, enabling and all.
bool EnableWebServer(Run& run, StepInput& input) {
    if (!input.plan.webServer) return true;
    const WebServerFiles& web = *input.plan.webServer;
    if (web.enable.empty() && !web.test) return true;
    if (Problem failed = EnableWebServerFiles(web, run.report.steps)) {
        run.report.failure = "step failed: " + failed.Reason();
        return false;
    }
    // Removing the site takes its own enabling with it; the modules' links stay.
    for (const std::string& path : web.owned) {
        std::optional<os::FileMetadata> made = os::MetadataOf(path);
        if (made) run.manifest.Add(made->isLink ? ManifestKind::Enabled : ManifestKind::Unit, path);
    }
    return run.NotInterrupted("enabled the web server configuration");
}
#endif

bool RemoveOldBackups(Run& run, StepInput& input) {
    if (!input.prepared.keepBackups) return true;
    std::string ownRemoved;
    if (Problem failed = run.journal.RemoveOldBackups(run.report.removedBackups, ownRemoved)) {
        run.report.failure = "step failed: " + failed.Reason();
        return false;
    }
    const std::string why = " (--keep-backups " + std::to_string(*input.prepared.keepBackups) + ")";
    for (const std::string& backup : run.report.removedBackups) {
        run.report.steps.push_back("removed the old configuration backup " + backup + why);
    }
    if (!ownRemoved.empty()) {
        run.report.steps.push_back("removed this run's own configuration backup " + ownRemoved + why);
        run.report.removedBackups.push_back(ownRemoved);
        run.report.backup.clear();
    }
    return run.NotInterrupted("removed the old configuration backups");
}

// After every step that places a file, before the mail that says the installation is done.
bool RecordPlaced(Run& run, StepInput& input) {
    if (Problem failed = run.manifest.Finish(input.plan, run.report.steps)) {
        run.report.failure = "step failed: " + failed.Reason();
        return false;
    }
    return run.NotInterrupted("recorded what was placed");
}

bool MailSummary(Run& run, StepInput& input) {
    const InstallPlan& plan = input.plan;
    if (!plan.mail) return true;
    bool answers = AnswersForItsMail(plan.mail->mailer);
    std::string statusFile = JoinPath(plan.rootDirectory, ".kavrel-mail-status-" + std::to_string(os::CurrentProcessId()),
                                      os::NativePathStyle());
    if (answers) os::SetEnvironment("KAVREL_MAIL_STATUS_FILE", statusFile);
    int result = input.setup.mailSummaryFile(plan.mail->mailer.c_str(), plan.summaryPath.c_str(),
                                             plan.mail->subject.c_str(), plan.mail->address.c_str());
    // The mailer was started or not; whether the mail arrives is the mailer's.
    if (answers) os::SetEnvironment("KAVREL_MAIL_STATUS_FILE", "");
    if (!run.Step("handed the summary to " + plan.mail->mailer + " for " + plan.mail->address,
                  "KaMailSummaryFile", result, result > KAVREL_START_THRESHOLD)) {
        return false;
    }
    // The installation is complete either way: a mail that did not go is said, not undone.
    if (answers) run.report.notMailed = AwaitMailerAnswer(statusFile);
    return true;
}

// What went where, for the report.
void NotePlaced(InstallReport& report, const StepInput& input) {
    const InstallPlan& plan = input.plan;
    std::string scripts = plan.directories.front() + " (";
    for (std::size_t i = 0; i < plan.scripts.size(); ++i) {
        scripts += (i > 0 ? ", " : "") + FileNameOf(plan.scripts[i].destination, os::NativePathStyle());
    }
    scripts += ")";
    report.placed = {{"scripts", scripts},
                     {"bootstrap", plan.bootstrapPath + "  (the web server runs kavrelrun in this folder)"},
                     {"configuration", plan.configPath},
                     {"password", plan.passwordPath + "  (readable by " + input.whoCanRead + ")"},
                     {"summary", plan.summaryPath}};
    if (!report.backup.empty()) report.placed.push_back({"backup", report.backup + "  (the previous configuration)"});
    if (plan.webServer) {
        report.placed.push_back({"web server", plan.webServer->configPath + "  (" +
                                                   std::string(web::TitleOf(plan.webServer->server)) + ")"});
        report.webServerEnabling = plan.webServer->enabling;
    }
    if (plan.mail && report.notMailed.empty()) {
        if (AnswersForItsMail(plan.mail->mailer)) {
            report.placed.push_back({"mailed to", plan.mail->address});
        } else {
            report.placed.push_back({"handed to " + plan.mail->mailer,
                                     plan.mail->address + "  (whether it was sent is not known)"});
        }
    }
}

// The commit: the journal goes, unless it is kept, when it still lets RecoverInterrupted put the
// whole installation back until the host commits it.
bool Finish(Run& run, StepInput& input) {
    NotePlaced(run.report, input);
    Problem unfinished = input.prepared.keepJournal ? Problem() : run.journal.Forget(run.report.leftOver);
    if (!unfinished) return true;
    run.report.failure = "step failed: finish the installation: " + unfinished.Reason();
    return false;
}

// How a failed step is undone. Each step's changes are in the journal (Begin wrote it before the
// first change to a target, and the folders made before it are noted in it), so every failure
// is undone by putting back all the journal holds; what differs is what the user is told.
enum class StepUndo {
    RollBack,             // put back: "rolled back"
    RollBackAsRefused,    // nothing but the run's own new folders existed yet: put back, "refused"
};

struct InstallStep {
    StepFunction carryOut;
    StepUndo undo;
};

// The steps of an installation, in order.
const InstallStep kInstallSteps[] = {
    {MakeFolders, StepUndo::RollBack},
    {Begin, StepUndo::RollBackAsRefused},
    {PlaceScripts, StepUndo::RollBack},
    {WriteBootstrap, StepUndo::RollBack},
    {BuildConfiguration, StepUndo::RollBack},
    {StorePassword, StepUndo::RollBack},
    {WriteSummary, StepUndo::RollBack},
    {WriteWebServer, StepUndo::RollBack},
#ifndef _WIN32
    {EnableWebServer, StepUndo::RollBack},
#endif
    {RemoveOldBackups, StepUndo::RollBack},
    {RecordPlaced, StepUndo::RollBack},
    {MailSummary, StepUndo::RollBack},
    {Finish, StepUndo::RollBack},
};

InstallReport InstallSteps(Run& run, const PreparedInstall& prepared, const std::string& password,
                           const SetupExports& setup) {
    StepInput input{prepared, prepared.plan, password, setup, prepared.record, {}};
    for (const InstallStep& step : kInstallSteps) {
        if (step.carryOut(run, input)) continue;
        InstallReport report = run.Undo();
        if (step.undo == StepUndo::RollBackAsRefused && report.outcome == InstallOutcome::RolledBack) {
            report.outcome = InstallOutcome::Refused;
        }
        return report;
    }
    run.report.outcome = InstallOutcome::Installed;
    return std::move(run.report);
}

// The kavrelrun the web server starts: the one the request names, else the one beside this program.
std::string LauncherOf(const WebServerRequest& request) {
    return request.launcher.empty() ? os::ProgramDirectory() + kLauncherProgramName : request.launcher;
}

}  // namespace

PreparedInstall Prepare(const InstallRequest& request) {
    PreparedInstall prepared;
    FilledRecord filled = FillRecord(request.values, os::NativePathStyle(), os::CurrentDirectory());
    if (!filled.errors.empty()) {
        prepared.problems = std::move(filled.errors);
        return prepared;
    }
    prepared.record = filled.record;
    std::string journal = JoinPath(FieldText(prepared.record.RootDirectory), kJournalName, os::NativePathStyle());
    if (os::KindOf(journal) != os::PathKind::Missing) prepared.interrupted = journal;
    const std::string& product = request.productDirectory;
    if (os::KindOf(product) != os::PathKind::Directory) {
        prepared.problems.push_back("the product folder " + product + " is missing");
        return prepared;
    }
    std::string scriptFolder = JoinPath(product, kProductScriptFolder, os::NativePathStyle());
    os::Listing scripts = os::ListFiles(scriptFolder);
    if (scripts.error != 0) {
        prepared.problems.push_back("cannot list the product's scripts in " + scriptFolder + ": " +
                                    os::ErrorText(scripts.error));
        return prepared;
    }
    if (!request.webReader.empty()) {
        std::string unknown = os::CheckReader(request.webReader);
        if (!unknown.empty()) {
            prepared.problems.push_back(unknown);
            return prepared;
        }
    }
    prepared.plan = MakeInstallPlan(prepared.record, product, scripts.files, request.mail, os::NativePathStyle());
    prepared.plan.webReader = request.webReader;
    if (request.webServer) {
        PlannedWebServer web = PlanWebServer(*request.webServer, prepared.plan, LauncherOf(*request.webServer),
                                             os::NativePathStyle(), os::CurrentDirectory(),
                                             UsesDebianLayout(*request.webServer));
        if (!web.problem.empty()) {
            prepared.problems.push_back(web.problem);
            return prepared;
        }
        prepared.plan.webServer = std::move(web.files);
    }
    prepared.problems = CheckPlan(prepared.plan, os::NativePathStyle());
    if (prepared.problems.empty()) prepared.problems = CheckDisk(prepared.plan);
    prepared.keepBackups = request.keepBackups;
    if (prepared.problems.empty()) {
        if (Problem full = CheckBackupRoom(prepared.plan, request.keepBackups.has_value())) {
            prepared.problems.push_back(full.Reason());
        }
    }
    if (prepared.problems.empty() && prepared.plan.webServer) {
        Problem missing = CheckWebServerFolders(*prepared.plan.webServer, prepared.plan);
        if (missing) prepared.problems.push_back(missing.Reason());
    }
    if (prepared.problems.empty()) {
        Problem untrusted = CheckManifest(prepared.plan);
        if (untrusted) prepared.problems.push_back(untrusted.Reason());
    }
    return prepared;
}

namespace {

// Beside the program (a build folder, Windows), else in the library folder of the installation
// the program belongs to.
std::string SetupLibraryPath() {
    std::string beside = os::ProgramDirectory() + KAVREL_SETUP_LIBRARY_NAME;
#ifdef KAVREL_SETUP_LIBRARY_INSTALL_DIR
    if (os::KindOf(beside) == os::PathKind::Missing) {
        return os::ProgramDirectory() + KAVREL_SETUP_LIBRARY_INSTALL_DIR + KAVREL_SETUP_LIBRARY_NAME;
    }
#endif
    return beside;
}

}  // namespace

BoundSetup LoadSetupLibrary() {
    BoundSetup bound;
    std::string path = SetupLibraryPath();
    std::string error;
    bound.library = os::LoadedLibrary::Load(path, error);
    if (!bound.library) {
        bound.problems.push_back("cannot load the setup library " + path + ": " + error);
        return bound;
    }
    for (const std::string& name : BindByName(bound.exports, [&](const char* name) { return bound.library.Symbol(name); })) {
        bound.problems.push_back("the setup library has no export " + name);
    }
    return bound;
}

InstallReport Install(const PreparedInstall& prepared, const std::string& password, const SetupExports& setup) {
    Run run;
    try {
        return InstallSteps(run, prepared, password, setup);
    } catch (const std::bad_alloc&) {
        // Whatever was done so far is in the journal and goes back like any failed step.
        run.report.failure = "step failed: out of memory";
        return run.Undo();
    }
}

}  // namespace kavrel::host
