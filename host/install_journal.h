// What an installation found on disk before its first write, so that a failed run can put
// every file and folder back as it was: replaced files get their old bytes, mode and owner
// again, links come back as links, files and
// folders that the run created are removed, and so are the configuration backups it made and
// any unfinished new content a failed step left beside its target; older backups it set aside
// to remove come back under their own names. The old bytes are kept in
// copies on disk, never in memory: a configuration of any size costs the installer no more
// memory than a small one.
#pragma once

#include <functional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "core/journal_names.h"
#include "core/problem.h"
#include "os/file_metadata.h"

namespace kavrel::host {

// What an installation may touch, as its plan says: the journal holds it, and a journal that
// names anything else is refused.
struct JournalScope {
    std::string installationDirectory;
    std::string rootDirectory;
    std::vector<std::string> files;  // outside both folders: the web server's configuration and link
};

class InstallJournal {
public:
    // Set before Keep.
    void SetScope(JournalScope scope) { scope_ = std::move(scope); }
    const JournalScope& Scope() const { return scope_; }

    // Looks at every target as it is now, opening each file it will have to keep (and notes
    // which configuration backups exist). Returns no problem, or what could not be read:
    // then nothing can be promised, and nothing may be written.
    Problem Record(const std::vector<std::string>& targets, const std::string& configPath);

    // Whether path held a file when Record looked.
    bool Existed(const std::string& path) const;
    // Whether a configuration backup has appeared since Record; empty when one has (its path in
    // made, when given), else why not (none, or the folder could not be read).
    Problem NewBackupMissing(std::string* made = nullptr) const;

    // Plans which configuration backups go so that only the newest keep stay, a backup this run
    // makes (due when the configuration was there) counting as the newest. The oldest is the one
    // written longest ago, of two written at once the lower number. When every backup name is
    // taken and a backup is due, the oldest goes before the configuration is built, so that the
    // library finds a free name. After Record, before Keep, which writes the plan into the journal:
    // a planned backup is set aside (moved beside the journal, from where RollBack puts it back)
    // and removed only with the journal's copies.
    Problem PlanBackupRemoval(int keep, bool backupDue);
    // Sets aside what has to go before the configuration is built; moved gets their paths. Empty,
    // or why not.
    Problem MakeRoomForBackup(std::vector<std::string>& moved);
    // After the run's last step: sets aside the rest of the plan, and removes the run's own new
    // backup when none is kept (its path in ownRemoved); removed gets the paths of the earlier
    // backups that go (those set aside before too). Empty, or why not.
    Problem RemoveOldBackups(std::vector<std::string>& removed, std::string& ownRemoved);

    // A folder that this run made (in the order made).
    void AddCreatedDirectory(const std::string& path);

    struct Report {
        std::vector<std::string> undone;  // what was put back, for the user
        std::vector<std::string> failed;  // what could not be put back
    };
    // Puts everything back, newest first. A file comes back from its copy; one that has no copy
    // (Keep was never called, or failed) was never written, since nothing is before Keep.
    // beforeFolders runs once the files are back, before the folders the run made go: where the
    // caller lets go of its locks, whose files lie in those folders.
    Report RollBack(const std::function<void()>& beforeFolders = {}) const;

    // The journal on disk, so that a run that is killed, or cut off by a power cut, can still be
    // put back by the next one. Written once, before the first change the run makes to a target:
    // what the run made, what was there before, and, for every file it may replace, a copy of the
    // old content beside the journal, streamed from the file and flushed. The copies' names reach
    // the disk before the journal that names them is written, and the journal's name (with the
    // folders the run made) before Keep returns. Empty, or why it could not be written (then
    // nothing may be written either).
    Problem Keep(const std::string& journalPath);
    // The run is over, complete: first every change it made reaches the disk (the configuration
    // backup the library made, which it does not flush, and each folder the run wrote into, once:
    // the steps leave their folders unflushed), then the journal goes (that is the commit: an
    // error up to there means the run is not over and must be put back), and once its removal is
    // on the disk, its copies (what could not be removed is returned, for the user; a later run
    // removes it).
    Problem Forget(std::vector<std::string>& leftOver);

    // The journal an interrupted run left at journalPath, each of its copies there to be read;
    // error says why it cannot be used. Only a journal this user wrote is obeyed: it and its
    // copies are regular files of the running user's that nobody else may write, its checksum
    // matches its lines, and every path it names lies within its scope (its root being the
    // folder it lies in).
    static InstallJournal Load(const std::string& journalPath, std::string& error);

private:
    // Files that the library's own clean-up of a failed step could not remove.
    void RemoveLeftTemporaries(Report& report) const;
    // The journal on disk and its copies.
    void RemoveKeptFiles(Report& report) const;
    // RollBack's parts: the run's own configuration backup goes and those set aside come back;
    // the folders the run made go, innermost first.
    void PutBackBackups(Report& report) const;
    void RemoveCreatedDirectories(Report& report) const;
    // The journal and its copies, with nothing to flush: Keep could not finish, and nothing was
    // written yet.
    void Discard(std::vector<std::string>& leftOver);
    // The folders whose entries the run's changes (or their undoing) live in: those of the
    // targets, of the configuration and its backups, and of the journal, each once.
    std::vector<std::string> WrittenFolders() const;
    // Keep's parts: the journal's lines up to the snapshots (which name where the backups set aside
    // are held); the copies of old content, with the snapshots' lines; the journal on disk, with
    // the flushes that put its name and its copies' before the first change.
    std::string JournalHead(const std::string& journalPath);
    Problem KeepCopies(const std::string& journalPath, std::string& text);
    Problem WriteJournal(const std::string& journalPath, const std::string& text);
    // Flushes each of them; empty, or what could not be flushed.
    Problem FlushWrittenFolders() const;

    struct Snapshot {
        std::string path;
        bool existed = false;
        os::FileMetadata metadata;
        std::string copy;  // where its old content is kept, once it is
    };
    std::vector<Snapshot> snapshots_;
    std::string configPath_;
    std::set<std::string> backupsBefore_;
    // A backup that was there and goes: moved to hold, beside the journal, when its time comes
    // (first: before the configuration is built).
    struct SetAside {
        std::string backup;
        std::string hold;
        bool first = false;
    };
    std::vector<SetAside> setAside_;
    bool removeNewBackup_ = false;
    // Whether the backup now at path was made by this run (a name that was free, or one whose
    // earlier backup is set aside).
    bool MadeByThisRun(const std::string& path) const;
    std::vector<std::string> createdDirectories_;
    unsigned long processId_ = 0;           // whose unfinished files are this run's
    std::string journalPath_;               // on disk once Keep has written it
    std::vector<std::string> keptCopies_;   // one a snapshot that existed, beside the journal
    JournalScope scope_;

    // Load's parts: one line of the journal into this one (known is false for a line this program
    // never writes), and the line of a file's copy. Empty, or why the journal is refused.
    Problem ReadLine(const std::vector<std::string>& words, const std::string& journalPath, bool& known);
    Problem ReadCopyLine(const std::vector<std::string>& words, const std::string& journalPath);
    // Empty when every path of the loaded journal lies within its scope; else the first that does not.
    std::string OutOfScope() const;
};

}  // namespace kavrel::host
