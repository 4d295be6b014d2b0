// Files and folders, as narrow as the parts need them.
// Paths are 8-bit strings in the system's code page; errors are the platform's own codes
// (GetLastError on Windows, errno on POSIX), 0 meaning success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::os {

struct ReadResult {
    int error = 0;      // 0 when the whole file was read
    std::string bytes;
};

// The whole file, as bytes. Other processes may read and write it meanwhile.
[[nodiscard]] ReadResult ReadWholeFile(const std::string& path);

// Replaces (or creates) path with exactly these bytes. The new content is written beside the
// file, flushed and moved over it only when complete, so readers see the old content or the new,
// and a failure leaves the old file as it was and no temporary file behind. Returns 0 or an
// error. After a power cut the file holds its old content or the whole new one; that it holds
// the new one is sure only once its folder is flushed (FlushFolder), which is the caller's.
[[nodiscard]] int ReplaceFileContent(const std::string& path, std::string_view bytes);

// Flushes a folder's own entries to the disk: the names that renames, links and removals gave
// or took in it, which a power cut can otherwise undo (an older name back, or none). One flush
// covers every change made in the folder before it, so a caller that writes several files into
// one folder flushes it once, after the last. 0 or an error; 0 as well on a file system that
// cannot flush a folder (it has nothing of it to lose), and on Windows, whose renames are
// written through when they are made.
[[nodiscard]] int FlushFolder(const std::string& folder);
// The same for the folder that path lies in.
[[nodiscard]] int FlushFolderOf(const std::string& path);
// Flushes the content of a file written without a flush of its own (a copy by
// CopySource::CopyTo). 0 or an error. On Windows this does nothing: CopyFile's copy keeps the
// source's attributes, read-only among them, and a read-only file does not open to be flushed.
[[nodiscard]] int FlushFile(const std::string& path);

// A file read from its start to its end in pieces, without holding it whole.
class FileReader {
public:
    explicit FileReader(const std::string& path);  // error() says whether it opened
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    int error() const { return error_; }
    // Replaces piece with the next bytes of the file, at most `most` of them; an empty piece at
    // the end. Returns 0 or an error.
    [[nodiscard]] int ReadPiece(std::string& piece, std::size_t most);

private:
    std::intptr_t handle_;
    int error_ = 0;
};

class CopySource;

// The new content of a file, written beside it and moved over it by Commit, so that the file
// holds its old content or the whole new one. Without a Commit, or when anything failed, the
// temporary file goes again and the old file stays as it was.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path);  // error() says whether it could begin
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    int error() const { return error_; }
    // Appends bytes; after a failure every later call fails with the first error, and so does
    // Commit, which is the result to check.
    int Write(std::string_view bytes);
    // Appends the whole of source, from its start, streamed as CopySource::CopyTo streams; the
    // same rule for failures.
    int WriteCopyOf(CopySource& source);
    // Flushes, closes and moves the new content over the file. 0 or the first error. The folder
    // is not flushed (see ReplaceFileContent).
    [[nodiscard]] int Commit();

private:
    std::string path_;
    std::string temporary_;
    std::intptr_t handle_;
    int error_ = 0;
    bool committed_ = false;
};

// How the names begin under which this process writes new content beside path (in its folder,
// for any file of it). Such a file that is still there after a failure was left by a clean-up
// that failed in turn.
std::string TemporaryNamePrefix(const std::string& path);
// The same for another process (one that was interrupted, say).
std::string TemporaryNamePrefix(const std::string& path, unsigned long processId);
// Whether a file name is one of new content, of any process.
bool IsTemporaryName(const std::string& fileName);

enum class CopyOutcome {
    Copied,
    SourceMissing,  // nothing to copy
    TargetExists,   // the target name is taken; it was not touched
    Failed,         // any other failure; no partial target is left
};

// A file opened once to be copied under the first of several names that is still free, so that
// no name is looked at when there is nothing to copy, or over a file that may exist. The copy
// streams (through the system's own copy where it has one), so its memory does not grow with the
// file.
class CopySource {
public:
    explicit CopySource(const std::string& path);  // error() says whether it opened
    ~CopySource();
    CopySource(const CopySource&) = delete;
    CopySource& operator=(const CopySource&) = delete;

    int error() const { return error_; }
    // Copies the whole source to target, refusing to overwrite an existing target. On POSIX the
    // copy takes the source's permission bits and, where this user may give it, its group (else it
    // has no group bits): the copy is private until both are set.
    CopyOutcome CopyTo(const std::string& target);
    // Copies the whole source over target, or to it when there is none, through a
    // FileReplacement: target holds its old content or the whole copy, which is flushed before it
    // is moved into place (its folder is not), and keeps its access rights and owner. Returns 0 or
    // an error.
    [[nodiscard]] int CopyOver(const std::string& target);

private:
    friend class FileReplacement;
    std::string path_;
    std::intptr_t handle_;
    int error_ = 0;
    unsigned mode_ = 0;  // the rights a copy takes over, where files have them
    long group_ = -1;    // the group a copy by CopyTo takes over, where files have one
};

struct ContentComparison {
    int error = 0;      // 0 when both files could be read to the end or to a difference
    bool same = false;  // whether they hold the same bytes
};
// Whether the files at first and second hold the same bytes, read side by side in pieces, so that
// memory does not grow with the files; the reading stops at the first difference.
ContentComparison CompareContent(const std::string& first, const std::string& second);

enum class PathKind { Missing, File, Directory, Other, Unknown };

// Missing also when a folder on the way is missing or is a file; Unknown when the system
// would not say (for example, access denied).
PathKind KindOf(const std::string& path);

[[nodiscard]] int MakeDirectory(const std::string& path);
[[nodiscard]] int RemoveFile(const std::string& path);
// Gives the file at from the name to, in the same folder, never over anything that has that name
// (then EEXIST, or Windows' own error); the file keeps its bytes, rights and times.
[[nodiscard]] int MoveToFreeName(const std::string& from, const std::string& to);
[[nodiscard]] int RemoveEmptyDirectory(const std::string& path);

struct Listing {
    int error = 0;
    std::vector<std::string> files;  // names of the regular files in the folder, sorted
};
Listing ListFiles(const std::string& directory);

// What a path names, whatever its spelling: two paths with one identity are one file or folder
// (links followed). Empty when the path names nothing or the system would not say.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Whether this process can create a file in the folder: tries one, under a fresh name, and
// removes it again at once.
[[nodiscard]] int ProbeCreateFileIn(const std::string& directory);

}  // namespace kavrel::os
