#include "recovery.h"

#include "core/file_key.h"
#include "install_journal.h"
#include "installer.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#include "os/target_lock.h"

namespace kavrel::host {

Problem LockFolder(const std::string& folder, os::TargetLock& lock) {
    int error = 0;
    lock = os::TargetLock::Acquire(folder, error);
    if (error == 0) return {};
    if (error == os::TargetLock::kHeldElsewhere) {
        return "another kavrel-install is installing into " + folder + "; run again when it has finished";
    }
    if (error == os::TargetLock::kNotOurs) {
        return "the lock file " + JoinPath(folder, os::TargetLock::kLockName, os::NativePathStyle()) +
               " in " + folder + " is not this user's (another user made it, or it is a link): remove it";
    }
    return "cannot lock " + folder + " for this installation: " + os::ErrorText(error);
}

// Copies of old content for a journal, and the unfinished files of the journal and its copies:
// with the root locked and no journal there, they are nobody's.
std::vector<std::string> RemoveAbandoned(const std::string& rootDirectory) {
    std::vector<std::string> removed;
    os::Listing listing = os::ListFiles(rootDirectory);
    std::string copyPrefix = std::string(kJournalName) + ".keep-";
    for (const std::string& name : listing.files) {
        if (name.rfind(copyPrefix, 0) != 0 && !os::IsTemporaryName(name)) continue;
        std::string path = JoinPath(rootDirectory, name, os::NativePathStyle());
        if (os::RemoveFile(path) == 0) removed.push_back("removed the abandoned file " + path);
    }
    return removed;
}

RecoveryReport RecoverInterrupted(const std::string& rootDirectory, const std::string& installationDirectory) {
    RecoveryReport report;
    std::string journalPath = JoinPath(rootDirectory, kJournalName, os::NativePathStyle());
    if (os::KindOf(rootDirectory) != os::PathKind::Directory) return report;
    os::TargetLock rootLock, installationLock;
    report.failure = LockFolder(rootDirectory, rootLock);
    if (!report.failure.empty()) {
        report.found = true;
        return report;
    }
    const bool hasJournal = os::KindOf(journalPath) != os::PathKind::Missing || os::MetadataOf(journalPath);
    InstallJournal journal;
    std::string installation = installationDirectory;
    if (hasJournal) {
        report.found = true;
        report.journal = true;
        std::string error;
        journal = InstallJournal::Load(journalPath, error);
        if (!error.empty()) {
            report.failure = error;
            return report;
        }
        installation = journal.Scope().installationDirectory;
    }
    if (!installation.empty() && os::KindOf(installation) == os::PathKind::Directory &&
        FileKey(installation, os::NativePathStyle()) != FileKey(rootDirectory, os::NativePathStyle())) {
        report.failure = LockFolder(installation, installationLock);
        if (!report.failure.empty()) {
            report.found = true;
            return report;
        }
    }
    if (!hasJournal) {
        report.undone = RemoveAbandoned(rootDirectory);
        report.found = !report.undone.empty();
        return report;
    }
    InstallJournal::Report undone = journal.RollBack([&] {
        rootLock = os::TargetLock();
        installationLock = os::TargetLock();
    });
    report.undone = std::move(undone.undone);
    report.notUndone = std::move(undone.failed);
    return report;
}

Problem CommitInstallation(const std::string& rootDirectory, std::vector<std::string>& leftOver) {
    std::string journalPath = JoinPath(rootDirectory, kJournalName, os::NativePathStyle());
    os::TargetLock lock;
    if (Problem locked = LockFolder(rootDirectory, lock)) return locked;
    if (os::KindOf(journalPath) == os::PathKind::Missing) return {};
    std::string error;
    InstallJournal journal = InstallJournal::Load(journalPath, error);
    if (!error.empty()) return error;
    return journal.Forget(leftOver);
}

}  // namespace kavrel::host
