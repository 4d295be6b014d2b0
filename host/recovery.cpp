#include "recovery.h"

#include "install_journal.h"
#include "installer.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "os/target_lock.h"

namespace kavrel::host {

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

RecoveryReport RecoverInterrupted(const std::string& rootDirectory) {
    RecoveryReport report;
    std::string journalPath = JoinPath(rootDirectory, kJournalName, os::NativePathStyle());
    if (os::KindOf(rootDirectory) != os::PathKind::Directory) return report;
    int lockError = 0;
    os::TargetLock lock = os::TargetLock::Acquire(rootDirectory, lockError);
    if (lockError != 0) {
        report.found = true;
        report.failure = lockError == os::TargetLock::kHeldElsewhere
                             ? "another kavrel-install is installing into " + rootDirectory
                             : "cannot lock " + rootDirectory + ": " + os::ErrorText(lockError);
        return report;
    }
    if (os::KindOf(journalPath) == os::PathKind::Missing) {
        report.undone = RemoveAbandoned(rootDirectory);
        report.found = !report.undone.empty();
        return report;
    }
    report.found = true;
    std::string error;
    InstallJournal journal = InstallJournal::Load(journalPath, error);
    if (!error.empty()) {
        report.failure = error;
        return report;
    }
    InstallJournal::Report undone = journal.RollBack();
    report.undone = std::move(undone.undone);
    report.notUndone = std::move(undone.failed);
    return report;
}

std::string CommitInstallation(const std::string& rootDirectory, std::vector<std::string>& leftOver) {
    std::string journalPath = JoinPath(rootDirectory, kJournalName, os::NativePathStyle());
    int lockError = 0;
    os::TargetLock lock = os::TargetLock::Acquire(rootDirectory, lockError);
    if (lockError != 0) {
        return lockError == os::TargetLock::kHeldElsewhere
                   ? "another kavrel-install is installing into " + rootDirectory
                   : "cannot lock " + rootDirectory + ": " + os::ErrorText(lockError);
    }
    if (os::KindOf(journalPath) == os::PathKind::Missing) return {};
    std::string error;
    InstallJournal journal = InstallJournal::Load(journalPath, error);
    if (!error.empty()) return error;
    return journal.Forget(leftOver);
}

}  // namespace kavrel::host
