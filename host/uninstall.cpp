#include "uninstall.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/exit_status.h"
#include "core/file_key.h"
#include "core/install_plan.h"
#include "install_journal.h"
#include "install_manifest.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#include "os/interruption.h"
#include "os/target_lock.h"
#include "recovery.h"

namespace kavrel::host {
namespace {

struct Locks {
    os::TargetLock root;
    std::vector<os::TargetLock> installations;
    void Release() {
        root = os::TargetLock();
        installations.clear();
    }
};

bool Within(const std::string& path, const std::string& folder) {
    const PathStyle style = os::NativePathStyle();
    const std::string key = FileKey(path, style), base = FileKey(folder, style);
    return key == base || key.rfind(base.back() == '/' ? base : base + "/", 0) == 0;
}

// Why what is at entry.path now is not what the run placed; empty when it is.
Problem NotAsPlaced(const ManifestEntry& entry) {
    ManifestEntry now;
    if (Problem unreadable = DescribePlaced(entry.kind, entry.path, now)) return unreadable;
    if (now.placed == entry.placed) return {};
    if (IsLinkKind(entry.kind)) return "it names " + now.placed + " now, not " + entry.placed;
    return "its content has changed since it was installed";
}

// As for an installation: nobody but this user and root may change a folder it removes from, or
// swap one above it, between its look at a file and the removal.
std::string MayBeChangedByOthers(const std::string& folder) {
    for (std::string at = folder;;) {
        if (os::KindOf(at) != os::PathKind::Missing) {
            os::FolderAccess access = os::AccessOf(at);
            const std::string named = "the folder " + folder + (at == folder ? "" : " (through " + at + ")");
            if (access.error != 0) return "cannot look at " + at + " for " + named + ": " + os::ErrorText(access.error);
            if (!access.ownedByThisUserOrRoot) {
                return named + " belongs to " + access.owner + ", who could change it while it is removed from: " +
                       "run kavrel-install as that user, or give the folder to this one (chown)";
            }
            if (access.othersMayWrite && !(at != folder && access.sticky && access.ownedByRoot)) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", access.mode);
                return named + " may be written by others (mode " + mode + "), who could change it while it is " +
                       "removed from: " + access.remedy;
            }
            if (access.ownedByRoot) return {};
        }
        const std::string parent = ParentOf(at, os::NativePathStyle());
        if (parent == at) return {};
        at = parent;
    }
}

UninstallReport RolledBack(UninstallReport& report, const InstallJournal& journal, Locks& locks) {
    InstallJournal::Report undone = journal.RollBack([&] { locks.Release(); });
    report.undone = std::move(undone.undone);
    report.notUndone = std::move(undone.failed);
    report.removed.clear();
    report.outcome = report.notUndone.empty() ? InstallOutcome::RolledBack : InstallOutcome::RollbackIncomplete;
    return std::move(report);
}

// The root's lock, with no interrupted run there; what an installation killed before its
// journal was whole left goes.
Problem LockRoot(const std::string& rootDirectory, const std::string& journalPath, Locks& locks) {
    if (Problem locked = LockFolder(rootDirectory, locks.root)) return locked;
    if (os::KindOf(journalPath) != os::PathKind::Missing || os::MetadataOf(journalPath)) {
        return "an interrupted installation into " + rootDirectory +
               " has not been put back yet: run kavrel-install --recover with the same RootDirectory";
    }
    RemoveAbandoned(rootDirectory);
    return {};
}

Problem LockInstallations(const Manifest& manifest, const std::string& rootDirectory, Locks& locks) {
    const PathStyle style = os::NativePathStyle();
    for (const std::string& folder : manifest.installationDirectories) {
        if (os::KindOf(folder) != os::PathKind::Directory || FileKey(folder, style) == FileKey(rootDirectory, style)) {
            continue;
        }
        locks.installations.emplace_back();
        if (Problem locked = LockFolder(folder, locks.installations.back())) return locked;
    }
    return {};
}

// Every folder something is removed from.
Problem CheckFoldersRemovedFrom(const Manifest& manifest, const std::string& rootDirectory) {
    const PathStyle style = os::NativePathStyle();
    std::vector<std::string> folders = {rootDirectory};
    for (const std::string& folder : manifest.installationDirectories) folders.push_back(folder);
    for (const ManifestEntry& entry : manifest.entries) {
        if (entry.kind != ManifestKind::Folder) folders.push_back(ParentOf(entry.path, style));
    }
    for (const std::string& folder : folders) {
        if (os::KindOf(folder) != os::PathKind::Directory) continue;
        if (std::string changeable = MayBeChangedByOthers(folder); !changeable.empty()) return changeable;
    }
    return {};
}

// Of the manifest's files and links, what is as the runs placed it.
std::vector<std::string> AsPlaced(const Manifest& manifest, UninstallReport& report) {
    std::vector<std::string> removals;
    for (const ManifestEntry& entry : manifest.entries) {
        if (entry.kind == ManifestKind::Folder) continue;
        if (!os::MetadataOf(entry.path) && os::KindOf(entry.path) == os::PathKind::Missing) {
            report.alreadyGone.push_back(entry.path);
        } else if (Problem why = NotAsPlaced(entry)) {
            report.kept.push_back(entry.path + ": " + why.Reason() + ", so it is not what the installation placed");
        } else {
            removals.push_back(entry.path);
        }
    }
    return removals;
}

// The site's data (the configuration, its backups, the password) goes only when purged.
Problem AddSiteData(const std::string& rootDirectory, bool purge, std::vector<std::string>& removals,
                    UninstallReport& report) {
    const PathStyle style = os::NativePathStyle();
    const std::string configPath = JoinPath(rootDirectory, kConfigName, style);
    std::vector<std::pair<std::string, std::string>> data = {{configPath, "the site's configuration"}};
    os::Listing listing = os::ListFiles(rootDirectory);
    if (listing.error != 0) return "cannot list " + rootDirectory + ": " + os::ErrorText(listing.error);
    for (const std::string& backup : ConfigBackupNames(configPath)) {
        if (std::binary_search(listing.files.begin(), listing.files.end(), FileNameOf(backup, style))) {
            data.push_back({backup, "a backup of the configuration"});
        }
    }
    data.push_back({JoinPath(rootDirectory, kPasswordName, style), "the webmaster password"});
    for (const auto& [path, what] : data) {
        std::optional<os::FileMetadata> metadata = os::MetadataOf(path);
        if (!metadata) continue;
        if (!metadata->isLink && os::KindOf(path) != os::PathKind::File) {
            report.kept.push_back(path + ": it is not a file");
        } else if (purge) {
            removals.push_back(path);
        } else {
            report.kept.push_back(path + ": " + what + " (--purge removes it too)");
        }
    }
    return {};
}

// Each removal is a step whose old content the journal keeps, as an installation's are; false
// when the report is final (refused, or put back).
bool RemoveJournalled(const std::vector<std::string>& removals, const Manifest& manifest,
                      const std::string& rootDirectory, Locks& locks, UninstallReport& report) {
    const PathStyle style = os::NativePathStyle();
    InstallJournal journal;
    JournalScope scope{manifest.installationDirectories.back(), rootDirectory, {}};
    for (const std::string& path : removals) {
        if (!Within(path, scope.installationDirectory) && !Within(path, rootDirectory)) scope.files.push_back(path);
    }
    journal.SetScope(std::move(scope));
    Problem notBegun = journal.Record(removals, JoinPath(rootDirectory, kConfigName, style));
    if (!notBegun) notBegun = journal.Keep(JoinPath(rootDirectory, kJournalName, style));
    if (notBegun) {
        report.failure = notBegun.Reason();
        return false;
    }
    for (const std::string& path : removals) {
        if (int error = os::RemoveFile(path)) {
            report.failure = "step failed: remove " + path + ": " + os::ErrorText(error);
            report = RolledBack(report, journal, locks);
            return false;
        }
        report.removed.push_back(path);
        if (std::string interruption = os::InterruptionRequested(); !interruption.empty()) {
            report.failure = "stopped by " + interruption + " after removing " + path;
            report = RolledBack(report, journal, locks);
            return false;
        }
    }
    if (Problem unfinished = journal.Forget(report.leftOver)) {
        report.failure = "step failed: finish the removal: " + unfinished.Reason();
        report = RolledBack(report, journal, locks);
        return false;
    }
    return true;
}

// Done: the folders the runs made go once empty. Not journalled: a folder that stays is only said.
void RemoveMadeFolders(const Manifest& manifest, UninstallReport& report) {
    for (const std::string& folder : FoldersInnermostFirst(manifest, os::NativePathStyle())) {
        std::optional<os::FileMetadata> metadata = os::MetadataOf(folder);
        if (!metadata) {
            if (os::KindOf(folder) == os::PathKind::Missing) report.alreadyGone.push_back(folder);
            continue;
        }
        if (metadata->isLink || os::KindOf(folder) != os::PathKind::Directory) {
            report.keptFolders.push_back(folder + ": it is no folder now");
        } else if (int error = os::RemoveEmptyDirectory(folder)) {
            report.keptFolders.push_back(folder + ": " + os::ErrorText(error));
        } else {
            report.removedFolders.push_back(folder);
        }
    }
}

}  // namespace

UninstallReport Uninstall(const std::string& rootDirectory, bool purge, bool checkOnly) {
    UninstallReport report;
    if (!kKeepsManifest) {
        report.failure = "--uninstall removes installations on POSIX systems; on Windows, the uninstaller of "
                         "KavrelSetup.exe or KavrelSetup.msi removes what they installed";
        return report;
    }
    if (os::KindOf(rootDirectory) != os::PathKind::Directory) {
        report.failure = "there is no installation in " + rootDirectory + ": the folder is missing";
        return report;
    }
    Locks locks;
    const std::string journalPath = JoinPath(rootDirectory, kJournalName, os::NativePathStyle());
    if (!checkOnly) report.failure = LockRoot(rootDirectory, journalPath, locks);
    if (!report.failure.empty()) return report;
    LoadedManifest loaded = LoadManifest(rootDirectory);
    if (!loaded.error.empty() || !loaded.found) {
        report.failure = !loaded.error.empty() ? loaded.error
                                               : "nothing is recorded as installed in " + rootDirectory + " (there is no " +
                                                     ManifestPath(rootDirectory) + ")";
        return report;
    }
    const Manifest& manifest = loaded.manifest;
    if (!checkOnly) report.failure = LockInstallations(manifest, rootDirectory, locks);
    if (report.failure.empty()) report.failure = CheckFoldersRemovedFrom(manifest, rootDirectory);
    if (!report.failure.empty()) return report;

    // What goes: what is as the runs placed it; the site's data only when purged; the manifest last.
    std::vector<std::string> removals = AsPlaced(manifest, report);
    report.failure = AddSiteData(rootDirectory, purge, removals, report);
    if (!report.failure.empty()) return report;
    removals.push_back(ManifestPath(rootDirectory));
    if (checkOnly) {
        report.removed = std::move(removals);
        report.removedFolders = FoldersInnermostFirst(manifest, os::NativePathStyle());
        report.outcome = InstallOutcome::Installed;
        return report;
    }
    if (!RemoveJournalled(removals, manifest, rootDirectory, locks, report)) return report;
    // After the locks, whose files lie in the folders.
    locks.Release();
    RemoveMadeFolders(manifest, report);
    report.outcome = InstallOutcome::Installed;
    return report;
}

int ExitStatusOf(const UninstallReport& report) {
    switch (report.outcome) {
        case InstallOutcome::Installed: return kInstalled;
        case InstallOutcome::Refused: return kRefused;
        case InstallOutcome::RolledBack: return kRolledBack;
        case InstallOutcome::RollbackIncomplete: return kRollbackIncomplete;
    }
    return kRollbackIncomplete;
}

void PrintUninstall(const UninstallReport& report, const std::string& rootDirectory, bool checkOnly,
                    std::ostream& out, std::ostream& err) {
    switch (report.outcome) {
        case InstallOutcome::Installed: break;
        case InstallOutcome::Refused:
            err << "kavrel-install: " << report.failure << "; nothing was removed\n";
            return;
        case InstallOutcome::RolledBack:
        case InstallOutcome::RollbackIncomplete:
            err << "kavrel-install: " << report.failure << '\n';
            for (const std::string& line : report.undone) err << "kavrel-install: rolled back: " << line << '\n';
            for (const std::string& line : report.notUndone) err << "kavrel-install: ROLLBACK FAILED: " << line << '\n';
            err << (report.outcome == InstallOutcome::RolledBack
                        ? "kavrel-install: nothing was removed; every file is as it was before\n"
                        : "kavrel-install: the removal is incomplete; remove or restore the files above by hand\n");
            return;
    }
    const char* removed = checkOnly ? "would remove " : "removed ";
    for (const std::string& path : report.removed) out << removed << path << '\n';
    for (const std::string& path : report.alreadyGone) out << "already gone: " << path << '\n';
    for (const std::string& line : report.kept) out << "kept " << line << '\n';
    for (const std::string& path : report.removedFolders) {
        out << removed << "the folder " << path << (checkOnly ? " (once empty)" : "") << '\n';
    }
    for (const std::string& line : report.keptFolders) out << "kept the folder " << line << '\n';
    for (const std::string& copy : report.leftOver) {
        err << "kavrel-install: removed, but the private copy of old content " << copy
            << " could not be removed; the next run removes it\n";
    }
    if (checkOnly) {
        out << "kavrel-install: the installation in " << rootDirectory
            << " could be removed (nothing was removed)\n";
    } else {
        out << "\nKavrel is removed from " << rootDirectory << '\n';
    }
}

int RunUninstall(const SettingValues& values, bool purge, bool checkOnly, std::ostream& out, std::ostream& err) {
    FilledRecord filled = FillRecord(values, os::NativePathStyle(), os::CurrentDirectory());
    const std::string root = FieldText(filled.record.RootDirectory);
    if (root.empty()) {
        PrintRefusal(filled.errors.empty() ? std::vector<std::string>{"RootDirectory is not set"} : filled.errors, err);
        return kRefused;
    }
    const std::string journal = JoinPath(root, kJournalName, os::NativePathStyle());
    if (kKeepsManifest && !checkOnly && os::KindOf(journal) != os::PathKind::Missing) {
        // What an interrupted run left goes back first, as before an installation.
        RecoveryReport recovered = RecoverInterrupted(root, FieldText(filled.record.InstallationDirectory));
        PrintRecovery(recovered, root, out, err);
        if (!recovered.failure.empty()) return kRefused;
        if (!recovered.notUndone.empty()) return kRollbackIncomplete;
    }
    UninstallReport report = Uninstall(root, purge, checkOnly);
    PrintUninstall(report, root, checkOnly, out, err);
    return ExitStatusOf(report);
}

}  // namespace kavrel::host
