#include "install_journal.h"

#include "kavrelsetup.h"

#include "os/error_text.h"
#include "os/file_system.h"
#include "os/file_system.h"
#include "os/environment.h"

namespace kavrel::host {

std::vector<std::string> ConfigBackupNames(const std::string& configPath) {
    std::vector<std::string> names;
    for (int n = 0; n < KAVREL_BACKUP_COUNT; ++n) names.push_back(configPath + "." + std::to_string(n));
    return names;
}

std::string InstallJournal::Record(const std::vector<std::string>& targets, const std::string& configPath) {
    for (const std::string& path : targets) {
        Snapshot snapshot{path, false, {}};
        if (os::KindOf(path) != os::PathKind::Missing) {
            kavrel::os::ReadResult old = kavrel::os::ReadWholeFile(path);
            if (old.error != 0) return "cannot read " + path + " to keep it: " + os::ErrorText(old.error);
            snapshot.existed = true;
            snapshot.bytes = std::move(old.bytes);
        }
        snapshots_.push_back(std::move(snapshot));
    }
    configPath_ = configPath;
    for (const std::string& name : ConfigBackupNames(configPath)) {
        if (os::KindOf(name) != os::PathKind::Missing) backupsBefore_.insert(name);
    }
    return {};
}

void InstallJournal::AddCreatedDirectory(const std::string& path) { createdDirectories_.push_back(path); }

InstallJournal::Report InstallJournal::RollBack() const {
    Report report;
    auto removeFile = [&](const std::string& path, const char* what) {
        int error = os::RemoveFile(path);
        if (error == 0) {
            report.undone.push_back(std::string("removed ") + what + path);
        } else {
            report.failed.push_back("cannot remove " + path + ": " + os::ErrorText(error));
        }
    };

    for (const std::string& name : ConfigBackupNames(configPath_)) {
        if (backupsBefore_.count(name) == 0 && os::KindOf(name) != os::PathKind::Missing) {
            removeFile(name, "the configuration backup ");
        }
    }
    for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
        os::PathKind now = os::KindOf(it->path);
        if (!it->existed) {
            if (now != os::PathKind::Missing) removeFile(it->path, "");
            continue;
        }
        kavrel::os::ReadResult current = kavrel::os::ReadWholeFile(it->path);
        if (current.error == 0 && current.bytes == it->bytes) continue;  // never touched
        int error = kavrel::os::ReplaceFileContent(it->path, it->bytes);
        if (error == 0) {
            report.undone.push_back("restored " + it->path);
        } else {
            report.failed.push_back("cannot restore " + it->path + ": " + os::ErrorText(error));
        }
    }
    for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
        int error = os::RemoveEmptyDirectory(*it);
        if (error == 0) {
            report.undone.push_back("removed the folder " + *it);
        } else {
            report.failed.push_back("cannot remove the folder " + *it + ": " + os::ErrorText(error));
        }
    }
    return report;
}

}  // namespace kavrel::host
