// The record of what KavrelSetup.exe's installations placed, which its uninstaller removes. It
// lives where only administrators write (HKLM, beside the package's uninstall entry), because the
// program folder may be a folder that others can write (/D=C:\Kavrel): a list there is only a
// copy for people to read. Each file carries the SHA-256 of its bytes as placed, so that a file
// changed since (by the user, or replaced by anyone) stays; each path must lie in one of the
// installation's folders, and the site's data (the configuration, its backups, the password) is
// never removed whatever the record says. Pure: the caller reads the files and the registry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::installer {

// Lower-case hex, 64 digits.
std::string Sha256Hex(std::string_view bytes);

// Kept: a file of someone else's that a package file replaced, kept beside it under a numbered
// name, which goes back to its own name once the package file is gone.
enum class EntryKind { File, Folder, Kept };

struct RecordedEntry {
    EntryKind kind = EntryKind::File;
    std::string path;
    std::string hash;      // files and kept copies: Sha256Hex of the bytes as placed
    std::string original;  // kept copies: the name the file had; the package's list: a replaced file's old bytes
    bool operator==(const RecordedEntry& other) const {
        return kind == other.kind && path == other.path && hash == other.hash && original == other.original;
    }
};

struct FileRecord {
    std::vector<std::string> within;  // the program folder, InstallationDirectory, RootDirectory of every run
    std::vector<RecordedEntry> entries;
    // A later entry for a path (compared as Windows compares names) replaces the earlier one and
    // moves to the end; a folder already named is not added twice.
    void Add(RecordedEntry entry);
    void AddWithin(const std::string& folder);
};

std::string RecordText(const FileRecord& record);
struct ParsedRecord {
    FileRecord record;
    std::string error;  // empty, or which line is not as RecordText writes it
};
ParsedRecord ParseRecord(std::string_view text);

// The package's own list, "file PATH" and "folder PATH" lines (CR LF or LF), and "replaced
// BACKUP<TAB>PATH" for a file whose old bytes the run kept in BACKUP (a File entry with original
// BACKUP); other lines are not entries. Hashes are empty.
std::vector<RecordedEntry> ParseFileList(std::string_view text);
// The readable copy: "file PATH" for each file, then "folder PATH" for each folder, innermost first.
std::string FileListText(const FileRecord& record);

// The path with "/" as "\", repeated separators, "." and ".." resolved and no separator at the
// end, lower-cased: two spellings of one Windows path give one text.
std::string ComparablePath(std::string_view path);
// Whether path is folder or lies below it.
bool LiesWithin(std::string_view path, std::string_view folder);
// kavrel.cfg, kavrel.cfg.N or kavrel.pwd, in any folder.
bool IsSiteData(std::string_view path);

// How a listed file is now.
struct FileState {
    enum Kind { Missing, File, NotAFile, Unreadable } kind = Missing;
    std::string hash;  // File: Sha256Hex of its bytes
};

struct RemovalDecision {
    RecordedEntry entry;
    bool remove = false;
    std::string why;  // when left: why (empty for a file that is already gone)
};
// Where a file replaced at path is kept: path.kavrel-N for the first N from 1 that taken() says is free.
std::string KeptName(const std::string& path, const std::function<bool(const std::string&)>& taken);

// What an uninstallation does with each entry: files first, in the order recorded, then the kept
// copies (remove: move it back to its original name, which the caller does only when that name
// is free), then the folders, each before any folder it lies in (the caller removes a folder
// only when empty). A kept copy goes back only while it is as kept and both names lie in the
// installation's folders.
std::vector<RemovalDecision> DecideRemoval(const FileRecord& record,
                                           const std::function<FileState(const std::string&)>& look);

}  // namespace kavrel::installer
