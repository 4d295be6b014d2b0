#include "install_journal.h"

#include <map>

#include "kavrelsetup.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#include "rules/path_text.h"

namespace kavrel::host {

std::vector<std::string> ConfigBackupNames(const std::string& configPath) {
    std::vector<std::string> names;
    for (int n = 0; n < KAVREL_BACKUP_COUNT; ++n) names.push_back(configPath + "." + std::to_string(n));
    return names;
}

namespace {

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

struct Backups {
    std::string error;           // empty when the folder could be read (or does not exist)
    std::set<std::string> paths; // the configuration backups in it
};

// One listing of the configuration's folder instead of a look at each of the backup names.
Backups BackupsOf(const std::string& configPath) {
    Backups backups;
    std::string folder = ParentOf(configPath, os::NativePathStyle());
    if (os::KindOf(folder) == os::PathKind::Missing) return backups;
    os::Listing listing = os::ListFiles(folder);
    if (listing.error != 0) {
        backups.error = "cannot list " + folder + ": " + os::ErrorText(listing.error);
        return backups;
    }
    std::set<std::string> names(listing.files.begin(), listing.files.end());
    for (const std::string& name : ConfigBackupNames(configPath)) {
        if (names.count(FileNameOf(name)) != 0) backups.paths.insert(name);
    }
    return backups;
}

}  // namespace

std::string InstallJournal::Record(const std::vector<std::string>& targets, const std::string& configPath) {
    for (const std::string& path : targets) {
        Snapshot snapshot{path, false, {}, {}};
        std::optional<os::FileMetadata> metadata = os::MetadataOf(path);
        if (metadata) {
            snapshot.existed = true;
            snapshot.metadata = *metadata;
            // A link is put back as a link; what it names is never written.
            if (!metadata->isLink) {
                os::ReadResult old = os::ReadWholeFile(path);
                if (old.error != 0) return "cannot read " + path + " to keep it: " + os::ErrorText(old.error);
                snapshot.bytes = std::move(old.bytes);
            }
        } else if (os::KindOf(path) != os::PathKind::Missing) {
            return "cannot look at " + path + " to keep it";
        }
        snapshots_.push_back(std::move(snapshot));
    }
    Backups backups = BackupsOf(configPath);
    if (!backups.error.empty()) return backups.error + " to keep the configuration's backups";
    // Only a journal that knows which backups were there may remove the others.
    configPath_ = configPath;
    backupsBefore_ = std::move(backups.paths);
    return {};
}

void InstallJournal::RemoveLeftTemporaries(Report& report) const {
    std::map<std::string, std::set<std::string>> prefixesByFolder;
    for (const Snapshot& snapshot : snapshots_) {
        prefixesByFolder[ParentOf(snapshot.path, os::NativePathStyle())].insert(
            FileNameOf(os::TemporaryNamePrefix(snapshot.path)));
    }
    for (const auto& [folder, prefixes] : prefixesByFolder) {
        if (os::KindOf(folder) == os::PathKind::Missing) continue;
        os::Listing listing = os::ListFiles(folder);
        if (listing.error != 0) {
            report.failed.push_back("cannot list " + folder + " to remove unfinished files: " +
                                    os::ErrorText(listing.error));
            continue;
        }
        for (const std::string& name : listing.files) {
            for (const std::string& prefix : prefixes) {
                if (name.rfind(prefix, 0) != 0) continue;
                std::string path = JoinPath(folder, name, os::NativePathStyle());
                int error = os::RemoveFile(path);
                if (error == 0) {
                    report.undone.push_back("removed the unfinished file " + path);
                } else {
                    report.failed.push_back("cannot remove " + path + ": " + os::ErrorText(error));
                }
                break;
            }
        }
    }
}

bool InstallJournal::Existed(const std::string& path) const {
    for (const Snapshot& snapshot : snapshots_) {
        if (snapshot.path == path) return snapshot.existed;
    }
    return false;
}

std::string InstallJournal::NewBackupMissing() const {
    Backups now = BackupsOf(configPath_);
    if (!now.error.empty()) return now.error;
    for (const std::string& name : now.paths) {
        if (backupsBefore_.count(name) == 0) return {};
    }
    return "no backup of the previous configuration was made";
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

    Backups backups = configPath_.empty() ? Backups{} : BackupsOf(configPath_);
    if (!backups.error.empty()) report.failed.push_back(backups.error + " to remove the new configuration backup");
    for (const std::string& name : backups.paths) {
        if (backupsBefore_.count(name) == 0) removeFile(name, "the configuration backup ");
    }
    for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
        std::optional<os::FileMetadata> now = os::MetadataOf(it->path);
        if (!it->existed) {
            if (now || os::KindOf(it->path) != os::PathKind::Missing) removeFile(it->path, "");
            continue;
        }
        if (it->metadata.isLink) {
            if (now && now->isLink && now->linkTarget == it->metadata.linkTarget) continue;  // never touched
            int error = now ? os::RemoveFile(it->path) : 0;
            if (error == 0) error = os::MakeLink(it->path, it->metadata.linkTarget);
            if (error == 0) {
                report.undone.push_back("restored the link " + it->path + " -> " + it->metadata.linkTarget);
            } else {
                report.failed.push_back("cannot restore the link " + it->path + ": " + os::ErrorText(error));
            }
            continue;
        }
        os::ReadResult current = os::ReadWholeFile(it->path);
        bool sameBytes = current.error == 0 && current.bytes == it->bytes && now && !now->isLink;
        bool sameMetadata = now && now->mode == it->metadata.mode && now->owner == it->metadata.owner &&
                            now->group == it->metadata.group;
        if (sameBytes && sameMetadata) continue;  // never touched
        int error = 0;
        if (!sameBytes) {
            // A link in its place goes first, so that the old bytes land in a file of their own.
            if (now && now->isLink) error = os::RemoveFile(it->path);
            if (error == 0) error = os::ReplaceFileContent(it->path, it->bytes);
        }
        if (error == 0) error = os::RestoreMetadata(it->path, it->metadata);
        if (error == 0) {
            report.undone.push_back("restored " + it->path);
        } else {
            report.failed.push_back("cannot restore " + it->path + ": " + os::ErrorText(error));
        }
    }
    RemoveLeftTemporaries(report);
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
