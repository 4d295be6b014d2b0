#include "install_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "core/file_key.h"
#include "core/hex_text.h"
#include "kavrelsetup.h"
#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_access.h"
#include "os/file_metadata.h"
#include "os/file_system.h"
#include "rules/path_text.h"

namespace kavrel::host {

namespace {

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
        if (names.count(FileNameOf(name, os::NativePathStyle())) != 0) backups.paths.insert(name);
    }
    return backups;
}

}  // namespace

Problem InstallJournal::Record(const std::vector<std::string>& targets, const std::string& configPath) {
    processId_ = os::CurrentProcessId();
    for (const std::string& path : targets) {
        Snapshot snapshot{path, false, {}, {}};
        std::optional<os::FileMetadata> metadata = os::MetadataOf(path);
        if (metadata) {
            snapshot.existed = true;
            snapshot.metadata = *metadata;
            // A link is put back as a link; what it names is never written. A file is copied by
            // Keep; one that does not open as a file to copy is refused here, before anything.
            if (!metadata->isLink) {
                os::CopySource old(path);
                if (old.error() != 0) return "cannot read " + path + " to keep it: " + os::ErrorText(old.error());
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
            FileNameOf(os::TemporaryNamePrefix(snapshot.path, processId_), os::NativePathStyle()));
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

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

constexpr const char* kJournalHeader = "kavrel-install journal 2";

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An owner or group id: -1 where the system has none (Windows).
bool IsId(std::string_view text) { return text == "-1" || IsDigits(text); }

// path is folder or lies below it, with no step that leads back up.
bool IsWithin(const std::string& path, const std::string& folder, PathStyle style) {
    if (folder.empty()) return false;
    const std::string key = FileKey(path, style), base = FileKey(folder, style);
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    if (key != base && key.rfind(base.back() == separator ? base : base + separator, 0) != 0) return false;
    for (std::size_t start = 0; start <= key.size();) {
        std::size_t end = key.find(separator, start);
        if (end == std::string::npos) end = key.size();
        const std::string_view step(key.data() + start, end - start);
        if (step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

namespace {

// 0 when path is gone, whether removed now or never there.
int RemoveIfThere(const std::string& path) {
    int error = os::RemoveFile(path);
    return error != 0 && os::KindOf(path) == os::PathKind::Missing ? 0 : error;
}

}  // namespace

std::string InstallJournal::JournalHead(const std::string& journalPath) {
    std::string text = std::string(kJournalHeader) + "\nprocess " + std::to_string(processId_) + "\ninstallation " +
                       Hex(scope_.installationDirectory) + "\nroot " + Hex(scope_.rootDirectory) + "\n";
    for (const std::string& file : scope_.files) text += "extra " + Hex(file) + "\n";
    text += "config " + Hex(configPath_) + "\n";
    for (const std::string& backup : backupsBefore_) text += "backup " + Hex(backup) + "\n";
    for (std::size_t i = 0; i < setAside_.size(); ++i) {
        setAside_[i].hold = journalPath + ".keep-aside-" + std::to_string(i);
        text += "aside " + Hex(setAside_[i].backup) + " " + Hex(setAside_[i].hold) + (setAside_[i].first ? " 1" : " 0") + "\n";
    }
    for (const std::string& folder : createdDirectories_) text += "folder " + Hex(folder) + "\n";
    return text;
}

Problem InstallJournal::KeepCopies(const std::string& journalPath, std::string& text) {
    for (Snapshot& snapshot : snapshots_) {
        if (!snapshot.existed) {
            text += "new " + Hex(snapshot.path) + "\n";
        } else if (snapshot.metadata.isLink) {
            text += "link " + Hex(snapshot.path) + " " + Hex(snapshot.metadata.linkTarget) + "\n";
        } else {
            std::string copy = journalPath + ".keep-" + std::to_string(keptCopies_.size());
            // Noted first: a write that fails after its rename still leaves the copy to remove.
            keptCopies_.push_back(copy);
            // Streamed into a file beside the copy's name, flushed and moved into place: the
            // journal below names only whole copies.
            os::CopySource old(snapshot.path);
            int error = old.error() != 0 ? old.error() : old.CopyOver(copy);
            if (error != 0) return "cannot keep a copy of " + snapshot.path + " in " + copy + ": " + os::ErrorText(error);
            snapshot.copy = copy;
            text += "file " + Hex(snapshot.path) + " " + Hex(copy) + " " + std::to_string(snapshot.metadata.mode) +
                    " " + std::to_string(snapshot.metadata.owner) + " " + std::to_string(snapshot.metadata.group) +
                    "\n";
        }
    }
    return {};
}

Problem InstallJournal::WriteJournal(const std::string& journalPath, const std::string& text) {
    // One flush for all the copies' names, before the journal's: a journal that a power cut left
    // would otherwise name a copy that it took away.
    if (!keptCopies_.empty()) {
        if (int error = os::FlushFolderOf(journalPath)) {
            return "cannot flush the folder of the journal's copies " + ParentOf(journalPath, os::NativePathStyle()) +
                   ": " + os::ErrorText(error);
        }
    }
    journalPath_ = journalPath;
    if (int error = os::ReplaceFileContent(journalPath, text)) {
        return "cannot write the installation's journal " + journalPath + ": " + os::ErrorText(error);
    }
    // The journal's name, and those of the folders the run made (the journal may lie in one), are
    // on the disk before the first target changes: what a step renames later into a folder it
    // cannot outlive the journal in a power cut.
    std::vector<std::string> folders{ParentOf(journalPath, os::NativePathStyle())};
    for (const std::string& made : createdDirectories_) {
        std::string parent = ParentOf(made, os::NativePathStyle());
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    }
    for (const std::string& folder : folders) {
        if (int error = os::FlushFolder(folder)) {
            return "cannot flush the folder " + folder + " of the installation's journal: " + os::ErrorText(error);
        }
    }
    return {};
}

Problem InstallJournal::Keep(const std::string& journalPath) {
    // The copies hold old content, the old password among it: nobody else may read them.
    os::PrivateCreation privately;
    std::string text = JournalHead(journalPath);
    Problem failed = KeepCopies(journalPath, text);
    if (!failed) {
        text += "sum " + JournalChecksum(text) + "\nend\n";
        failed = WriteJournal(journalPath, text);
    }
    if (failed) {
        // Nothing was written yet: the journal and its copies go, and there is nothing to flush.
        std::vector<std::string> ignored;
        Discard(ignored);
    }
    return failed;
}

std::vector<std::string> InstallJournal::WrittenFolders() const {
    std::vector<std::string> folders;
    auto add = [&](const std::string& path) {
        if (path.empty()) return;
        std::string folder = ParentOf(path, os::NativePathStyle());
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    };
    for (const Snapshot& snapshot : snapshots_) add(snapshot.path);
    add(configPath_);  // its backups, made and removed
    add(journalPath_);  // the backups set aside beside it
    return folders;
}

Problem InstallJournal::FlushWrittenFolders() const {
    for (const std::string& folder : WrittenFolders()) {
        // A folder that a run made and a rollback removed again has nothing left to flush.
        if (os::KindOf(folder) == os::PathKind::Missing) continue;
        if (int error = os::FlushFolder(folder)) {
            return "cannot flush the folder " + folder + " to the disk: " + os::ErrorText(error);
        }
    }
    return {};
}

void InstallJournal::RemoveKeptFiles(Report& report) const {
    // The journal first: without it the copies are only copies, and a later run ignores them.
    if (!journalPath_.empty()) {
        if (int error = RemoveIfThere(journalPath_)) {
            report.failed.push_back("cannot remove the journal " + journalPath_ + ": " + os::ErrorText(error));
            return;
        }
        // The copies stay until the journal's removal is on the disk: one that a power cut
        // brought back finds every copy it names.
        if (int error = os::FlushFolderOf(journalPath_)) {
            report.failed.push_back("cannot flush the removal of the journal " + journalPath_ +
                                    ", so its copies stay (a later run removes them): " + os::ErrorText(error));
            return;
        }
    }
    for (const std::string& copy : keptCopies_) {
        if (int error = RemoveIfThere(copy)) {
            report.failed.push_back("cannot remove the copy " + copy + ": " + os::ErrorText(error));
        }
    }
}

Problem InstallJournal::Forget(std::vector<std::string>& leftOver) {
    if (journalPath_.empty()) {
        Discard(leftOver);
        return {};
    }
    // The library copies the previous configuration without a flush; once the journal goes, that
    // backup is the one copy of it left.
    if (!configPath_.empty() && Existed(configPath_)) {
        Backups now = BackupsOf(configPath_);
        if (!now.error.empty()) return now.error + " to flush the new configuration backup";
        for (const std::string& name : now.paths) {
            if (!MadeByThisRun(name)) continue;
            if (int error = os::FlushFile(name)) {
                return "cannot flush the configuration backup " + name + " to the disk: " + os::ErrorText(error);
            }
        }
    }
    if (Problem unflushed = FlushWrittenFolders()) return unflushed;
    if (int error = RemoveIfThere(journalPath_)) {
        return "cannot remove the journal " + journalPath_ + ": " + os::ErrorText(error);
    }
    // Complete either way; the copies stay until the commit is on the disk, so that a journal
    // a power cut brings back can still be obeyed.
    if (os::FlushFolderOf(journalPath_) != 0) {
        journalPath_.clear();
        leftOver.insert(leftOver.end(), keptCopies_.begin(), keptCopies_.end());
        keptCopies_.clear();
        for (Snapshot& snapshot : snapshots_) snapshot.copy.clear();
        for (const SetAside& aside : setAside_) {
            if (!aside.hold.empty() && os::KindOf(aside.hold) != os::PathKind::Missing) leftOver.push_back(aside.hold);
        }
        setAside_.clear();
        return {};
    }
    journalPath_.clear();
    Discard(leftOver);
    return {};
}

void InstallJournal::Discard(std::vector<std::string>& leftOver) {
    if (!journalPath_.empty()) RemoveIfThere(journalPath_);
    journalPath_.clear();
    for (const std::string& copy : keptCopies_) {
        if (RemoveIfThere(copy) != 0) leftOver.push_back(copy);
    }
    keptCopies_.clear();
    for (Snapshot& snapshot : snapshots_) snapshot.copy.clear();
    // What was set aside goes for good with the journal; what never was is not there.
    for (const SetAside& aside : setAside_) {
        if (!aside.hold.empty() && RemoveIfThere(aside.hold) != 0) leftOver.push_back(aside.hold);
    }
    setAside_.clear();
}

namespace {

const char kLeftAlone[] = ": it is left as it is; remove it if no installation of this user's was interrupted";

std::string NotWhole(const std::string& journalPath) {
    return "the journal " + journalPath + " is not one this program wrote, or not whole" + kLeftAlone;
}

// The lines of the journal at journalPath before its checksum, when this user wrote it and the
// checksum, which covers every line before its own, matches them.
Problem ReadSignedJournal(const std::string& journalPath, std::string& lines) {
    std::string untrusted = os::NotWrittenByThisUser(journalPath);
    if (!untrusted.empty()) {
        return "the journal " + journalPath + " is not one this user wrote (" + untrusted + ")" + kLeftAlone;
    }
    os::ReadResult read = os::ReadWholeFile(journalPath);
    if (read.error != 0) return "cannot read the journal " + journalPath + ": " + os::ErrorText(read.error);
    const std::size_t sumAt = read.bytes.rfind("\nsum ");
    if (sumAt == std::string::npos ||
        read.bytes.compare(sumAt + 1, std::string::npos, "sum " + JournalChecksum(std::string_view(read.bytes).substr(0, sumAt + 1)) +
                                                             "\nend\n") != 0) {
        return NotWhole(journalPath);
    }
    lines = read.bytes.substr(0, sumAt + 1);
    return {};
}

}  // namespace

Problem InstallJournal::ReadCopyLine(const std::vector<std::string>& w, const std::string& journalPath) {
    std::string a, b;
    Unhex(w[1], a);
    Unhex(w[2], b);
    // A copy is one of this journal's own, beside it, and one this user wrote.
    const std::string copyPrefix = journalPath + ".keep-";
    if (b.rfind(copyPrefix, 0) != 0 || !IsDigits(std::string_view(b).substr(copyPrefix.size()))) {
        return "the journal " + journalPath + " names " + b + " as a copy, which is none of its own" + kLeftAlone;
    }
    // Read when the file is put back; here only opened, so that a journal whose copy is
    // gone is refused before anything is touched.
    os::FileReader kept(b);
    if (kept.error() != 0) return "cannot read the copy " + b + " of " + a + ": " + os::ErrorText(kept.error());
    std::string untrusted = os::NotWrittenByThisUser(b);
    if (!untrusted.empty()) {
        return "the copy " + b + " of " + a + " is not one this user wrote (" + untrusted + ")" + kLeftAlone;
    }
    Snapshot snapshot{a, true, {}, b};
    snapshot.metadata.mode = static_cast<unsigned>(std::stoul(w[3])) & 07777;
    snapshot.metadata.owner = std::stol(w[4]);
    snapshot.metadata.group = std::stol(w[5]);
    snapshots_.push_back(std::move(snapshot));
    keptCopies_.push_back(b);
    return {};
}

Problem InstallJournal::ReadLine(const std::vector<std::string>& w, const std::string& journalPath, bool& known) {
    std::string a, b;
    bool ok = !w.empty();
    if (ok && w[0] == "process" && w.size() == 2 && IsDigits(w[1])) {
        processId_ = std::stoul(w[1]);
    } else if (ok && w[0] == "installation" && w.size() == 2 && Unhex(w[1], a)) {
        scope_.installationDirectory = a;
    } else if (ok && w[0] == "root" && w.size() == 2 && Unhex(w[1], a)) {
        scope_.rootDirectory = a;
    } else if (ok && w[0] == "extra" && w.size() == 2 && Unhex(w[1], a)) {
        scope_.files.push_back(a);
    } else if (ok && w[0] == "config" && w.size() == 2 && Unhex(w[1], a)) {
        configPath_ = a;
    } else if (ok && w[0] == "backup" && w.size() == 2 && Unhex(w[1], a)) {
        backupsBefore_.insert(a);
    } else if (ok && w[0] == "aside" && w.size() == 4 && Unhex(w[1], a) && Unhex(w[2], b) &&
               (w[3] == "0" || w[3] == "1")) {
        // Set aside only ever beside this journal, under a name of its own.
        const std::string holdPrefix = journalPath + ".keep-aside-";
        if (b.rfind(holdPrefix, 0) != 0 || !IsDigits(std::string_view(b).substr(holdPrefix.size()))) {
            return "the journal " + journalPath + " names " + b + " as a backup set aside, which is none of its own" +
                   kLeftAlone;
        }
        setAside_.push_back({a, b, w[3] == "1"});
    } else if (ok && w[0] == "folder" && w.size() == 2 && Unhex(w[1], a)) {
        createdDirectories_.push_back(a);
    } else if (ok && w[0] == "new" && w.size() == 2 && Unhex(w[1], a)) {
        snapshots_.push_back({a, false, {}, {}});
    } else if (ok && w[0] == "link" && w.size() == 3 && Unhex(w[1], a) && Unhex(w[2], b)) {
        Snapshot snapshot{a, true, {}, {}};
        snapshot.metadata.isLink = true;
        snapshot.metadata.linkTarget = b;
        snapshots_.push_back(std::move(snapshot));
    } else if (ok && w[0] == "file" && w.size() == 6 && Unhex(w[1], a) && Unhex(w[2], b) && IsDigits(w[3]) &&
               IsId(w[4]) && IsId(w[5])) {
        return ReadCopyLine(w, journalPath);
    } else {
        known = false;
    }
    return {};
}

InstallJournal InstallJournal::Load(const std::string& journalPath, std::string& error) {
    InstallJournal journal;
    std::string signedLines;
    if (Problem unread = ReadSignedJournal(journalPath, signedLines)) {
        error = unread.Reason();
        return journal;
    }
    std::istringstream lines(signedLines);
    std::string line;
    bool whole = std::getline(lines, line) && line == kJournalHeader;
    try {
        while (whole && std::getline(lines, line)) {
            if (Problem refused = journal.ReadLine(Words(line), journalPath, whole)) {
                error = refused.Reason();
                return journal;
            }
        }
    } catch (const std::logic_error&) {  // a number out of range
        whole = false;
    }
    if (!whole) {
        error = NotWhole(journalPath);
        return journal;
    }
    // Its root is where it lies: a journal moved from another installation is not this one's.
    if (FileKey(journal.scope_.rootDirectory, os::NativePathStyle()) !=
        FileKey(ParentOf(journalPath, os::NativePathStyle()), os::NativePathStyle())) {
        error = "the journal " + journalPath + " is that of an installation into " + journal.scope_.rootDirectory + kLeftAlone;
        return journal;
    }
    if (std::string outside = journal.OutOfScope(); !outside.empty()) {
        error = "the journal " + journalPath + " names " + outside + ", which its installation does not write" + kLeftAlone;
        return journal;
    }
    journal.journalPath_ = journalPath;
    return journal;
}

std::string InstallJournal::OutOfScope() const {
    const PathStyle style = os::NativePathStyle();
    auto inside = [&](const std::string& path) {
        if (IsWithin(path, scope_.installationDirectory, style) || IsWithin(path, scope_.rootDirectory, style)) return true;
        for (const std::string& file : scope_.files) {
            if (FileKey(file, style) == FileKey(path, style)) return true;
        }
        return false;
    };
    // A folder it made is one of the two or one above them (made on the way).
    auto madeOnTheWay = [&](const std::string& folder) {
        for (const std::string& below : {scope_.installationDirectory, scope_.rootDirectory}) {
            if (!below.empty() && IsWithin(below, folder, style)) return true;
        }
        for (const std::string& file : scope_.files) {
            if (IsWithin(ParentOf(file, style), folder, style)) return true;
        }
        return false;
    };
    for (const Snapshot& snapshot : snapshots_) {
        if (!inside(snapshot.path)) return snapshot.path;
    }
    if (!configPath_.empty() && !IsWithin(configPath_, scope_.rootDirectory, style)) return configPath_;
    const std::vector<std::string> backupNames = configPath_.empty() ? std::vector<std::string>{} : ConfigBackupNames(configPath_);
    const std::set<std::string> backups(backupNames.begin(), backupNames.end());
    for (const std::string& backup : backupsBefore_) {
        if (backups.count(backup) == 0) return backup;
    }
    for (const SetAside& aside : setAside_) {
        if (backupsBefore_.count(aside.backup) == 0) return aside.backup;
    }
    for (const std::string& folder : createdDirectories_) {
        if (!madeOnTheWay(folder)) return folder;
    }
    return {};
}

bool InstallJournal::Existed(const std::string& path) const {
    for (const Snapshot& snapshot : snapshots_) {
        if (snapshot.path == path) return snapshot.existed;
    }
    return false;
}

bool InstallJournal::MadeByThisRun(const std::string& path) const {
    if (backupsBefore_.count(path) == 0) return true;
    for (const SetAside& aside : setAside_) {
        if (aside.backup == path) return !aside.hold.empty() && os::KindOf(aside.hold) != os::PathKind::Missing;
    }
    return false;
}

Problem InstallJournal::NewBackupMissing(std::string* made) const {
    Backups now = BackupsOf(configPath_);
    if (!now.error.empty()) return now.error;
    for (const std::string& name : now.paths) {
        if (!MadeByThisRun(name)) continue;
        if (made != nullptr) *made = name;
        return {};
    }
    return "no backup of the previous configuration was made";
}

Problem InstallJournal::PlanBackupRemoval(int keep, bool backupDue) {
    struct Found {
        std::int64_t modified;
        int number;
        std::string path;
    };
    std::vector<Found> found;
    bool freeName = false;
    const std::vector<std::string> names = ConfigBackupNames(configPath_);
    for (int n = 0; n < static_cast<int>(names.size()); ++n) {
        if (backupsBefore_.count(names[n]) == 0) {
            freeName = freeName || os::KindOf(names[n]) == os::PathKind::Missing;
            continue;
        }
        std::optional<os::FileMetadata> metadata = os::MetadataOf(names[n]);
        if (!metadata) return "cannot look at the configuration backup " + names[n] + " to tell how old it is";
        found.push_back({metadata->modified, n, names[n]});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.modified, a.number) < std::tie(b.modified, b.number);
    });
    // The run's own backup is one of the newest it keeps.
    const std::size_t keptOfThese = static_cast<std::size_t>(backupDue ? std::max(keep - 1, 0) : std::max(keep, 0));
    std::size_t going = found.size() > keptOfThese ? found.size() - keptOfThese : 0;
    const bool roomFirst = backupDue && !freeName;
    if (roomFirst && found.empty()) {
        return "every backup name " + names.front() + " to " + names.back() +
               " is taken by something that is not a file, and the previous configuration could not be kept: move "
               "them away";
    }
    if (roomFirst) going = std::max<std::size_t>(going, 1);
    setAside_.clear();
    for (std::size_t i = 0; i < going; ++i) setAside_.push_back({found[i].path, {}, roomFirst && i == 0});
    removeNewBackup_ = backupDue && keep <= 0;
    return {};
}

Problem InstallJournal::MakeRoomForBackup(std::vector<std::string>& moved) {
    for (const SetAside& aside : setAside_) {
        if (!aside.first) continue;
        if (int error = os::MoveToFreeName(aside.backup, aside.hold)) {
            return "cannot set the configuration backup " + aside.backup + " aside as " + aside.hold + ": " +
                   os::ErrorText(error);
        }
        moved.push_back(aside.backup);
    }
    return {};
}

Problem InstallJournal::RemoveOldBackups(std::vector<std::string>& removed, std::string& ownRemoved) {
    for (const SetAside& aside : setAside_) {
        if (!aside.first) {
            if (int error = os::MoveToFreeName(aside.backup, aside.hold)) {
                return "cannot set the configuration backup " + aside.backup + " aside as " + aside.hold + ": " +
                       os::ErrorText(error);
            }
        }
        removed.push_back(aside.backup);
    }
    if (removeNewBackup_) {
        std::string made;
        if (NewBackupMissing(&made)) return {};
        // Made by this run, it needs no way back: a rollback would remove it anyway.
        if (int error = os::RemoveFile(made)) return "cannot remove the configuration backup " + made + ": " + os::ErrorText(error);
        ownRemoved = made;
    }
    return {};
}

void InstallJournal::AddCreatedDirectory(const std::string& path) { createdDirectories_.push_back(path); }

namespace {

void RemoveNoted(const std::string& path, const char* what, InstallJournal::Report& report) {
    int error = os::RemoveFile(path);
    if (error == 0) {
        report.undone.push_back(std::string("removed ") + what + path);
    } else {
        report.failed.push_back("cannot remove " + path + ": " + os::ErrorText(error));
    }
}

void RestoreLink(const std::string& path, const os::FileMetadata& was, const std::optional<os::FileMetadata>& now,
                 InstallJournal::Report& report) {
    if (now && now->isLink && now->linkTarget == was.linkTarget) return;  // never touched
    int error = now ? os::RemoveFile(path) : 0;
    if (error == 0) error = os::MakeLink(path, was.linkTarget);
    if (error == 0) {
        report.undone.push_back("restored the link " + path + " -> " + was.linkTarget);
    } else {
        report.failed.push_back("cannot restore the link " + path + ": " + os::ErrorText(error));
    }
}

void RestoreFile(const std::string& path, const os::FileMetadata& was, const std::string& copy,
                 const std::optional<os::FileMetadata>& now, InstallJournal::Report& report) {
    bool sameBytes = false;
    if (now && !now->isLink) {
        os::ContentComparison compared = os::CompareContent(path, copy);
        sameBytes = compared.error == 0 && compared.same;
    }
    bool sameMetadata = now && now->mode == was.mode && now->owner == was.owner && now->group == was.group;
    if (sameBytes && sameMetadata) return;  // never touched
    int error = 0;
    if (!sameBytes) {
        // A link in its place goes first, so that the old bytes land in a file of their own.
        if (now && now->isLink) error = os::RemoveFile(path);
        // A copy, not a rename of the kept one: that stays until the journal goes, so that a
        // rollback that is cut short can be run again from the start.
        if (error == 0) {
            os::CopySource kept(copy);
            error = kept.error() != 0 ? kept.error() : kept.CopyOver(path);
        }
    }
    if (error == 0) error = os::RestoreMetadata(path, was);
    if (error == 0) {
        report.undone.push_back("restored " + path);
    } else {
        report.failed.push_back("cannot restore " + path + ": " + os::ErrorText(error));
    }
}

}  // namespace

void InstallJournal::PutBackBackups(Report& report) const {
    Backups backups = configPath_.empty() ? Backups{} : BackupsOf(configPath_);
    if (!backups.error.empty()) report.failed.push_back(backups.error + " to remove the new configuration backup");
    for (const std::string& name : backups.paths) {
        if (MadeByThisRun(name)) RemoveNoted(name, "the configuration backup ", report);
    }
    // Then the earlier backups set aside come back under their own names.
    for (const SetAside& aside : setAside_) {
        if (aside.hold.empty() || os::KindOf(aside.hold) == os::PathKind::Missing) continue;
        if (int error = os::MoveToFreeName(aside.hold, aside.backup)) {
            report.failed.push_back("cannot put back the configuration backup " + aside.backup + " from " + aside.hold +
                                    ": " + os::ErrorText(error));
        } else {
            report.undone.push_back("put back the configuration backup " + aside.backup);
        }
    }
}

void InstallJournal::RemoveCreatedDirectories(Report& report) const {
    for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) {
        int error = os::RemoveEmptyDirectory(*it);
        if (error == 0) {
            report.undone.push_back("removed the folder " + *it);
        } else {
            report.failed.push_back("cannot remove the folder " + *it + ": " + os::ErrorText(error));
        }
    }
}

InstallJournal::Report InstallJournal::RollBack(const std::function<void()>& beforeFolders) const {
    Report report;
    PutBackBackups(report);
    for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
        std::optional<os::FileMetadata> now = os::MetadataOf(it->path);
        if (!it->existed) {
            if (now || os::KindOf(it->path) != os::PathKind::Missing) RemoveNoted(it->path, "", report);
        } else if (it->metadata.isLink) {
            RestoreLink(it->path, it->metadata, now, report);
        } else if (!it->copy.empty()) {
            // Nothing is written before the copies are kept, so a file without one was never touched.
            RestoreFile(it->path, it->metadata, it->copy, now, report);
        }
    }
    RemoveLeftTemporaries(report);
    // What was put back reaches the disk before the journal goes: each folder once, since the
    // restores leave theirs unflushed.
    if (report.failed.empty() && !report.undone.empty() && !journalPath_.empty()) {
        if (Problem unflushed = FlushWrittenFolders()) report.failed.push_back(unflushed.Reason());
    }
    // The journal is the one way back for what could not be put back; with everything back it
    // goes, before the folders it lies in.
    if (report.failed.empty()) RemoveKeptFiles(report);
    if (beforeFolders) beforeFolders();
    RemoveCreatedDirectories(report);
    return report;
}

}  // namespace kavrel::host
