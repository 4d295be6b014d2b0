// Who may read what an installation writes: the webmaster password above all.
#pragma once

#include <string>

namespace kavrel::os {

// Empty when reader names a group (POSIX) or an account (Windows) this system knows and this
// process may give its files to (POSIX: root, or a member of the group); otherwise why not.
[[nodiscard]] std::string CheckReader(const std::string& reader);

// Until it ends, files this process creates are private to their owner (POSIX: umask 077), so
// that a secret never stands readable by others, not even for a moment. Windows files inherit
// their folder's access, and nothing changes there.
class PrivateCreation {
public:
    PrivateCreation();
    ~PrivateCreation();
    PrivateCreation(const PrivateCreation&) = delete;
    PrivateCreation& operator=(const PrivateCreation&) = delete;

private:
    unsigned previous_;
};

// For the rest of the process, new files get mode 0644 and new folders 0755 (POSIX: umask
// 022), whatever the umask it was started with; nothing on Windows.
void UseStandardCreationModes();

// Gives the file at path exactly these permission bits, never through a link (POSIX); nothing
// on Windows. Returns 0 or the system's error.
[[nodiscard]] int SetFileMode(const std::string& path, unsigned mode);

// Makes the file at path readable and writable by its owner alone (POSIX: mode 0600); nothing
// on Windows. For a file about to get new secret content: a replacement takes its mode.
[[nodiscard]] int MakeOwnerOnly(const std::string& path);

// Makes the file at path readable and writable by its owner alone, and readable by reader as
// well. POSIX: mode 0640 with reader as the file's group; with no reader, the group the file has
// when keepGroup (a file that replaced one of that group), else the group of the folder that
// holds the file when this process may give it that group, else mode 0600.
// Windows: with a reader, a protected access list that gives Administrators and SYSTEM full
// control and reader read access; with none, the file keeps what it inherits from its folder.
// Returns 0 or the system's error; whoCanRead says, for the user, who can read the file.
[[nodiscard]] int MakeSecret(const std::string& path, const std::string& reader, bool keepGroup, std::string& whoCanRead);

// Why a file the installer reads back (its journal, a copy of old content) may not be one that
// this user wrote: empty when path is a regular file, not a link, that belongs to the running
// user and that nobody else may write. Windows: only that it is a regular file, not a link
// (Wine keeps no access list of a file's own to look at).
[[nodiscard]] std::string NotWrittenByThisUser(const std::string& path);

// Who may change a folder: for the check that nobody but the installer and root can change
// the folders an installation writes in, or swap one of them.
struct FolderAccess {
    int error = 0;                 // the system's error when it could not be looked at
    bool ownedByThisUserOrRoot = true;
    bool ownedByRoot = false;
    bool othersMayWrite = false;   // group or others
    bool sticky = false;           // others may not rename or remove what is not theirs
    unsigned mode = 0;             // POSIX permission bits
    std::string owner;             // the owner's name, for the message
    std::string remedy;            // the command that takes others' write access away
};
// Windows: owners are not told apart and the folder counts as root's (the folders above are
// not looked at: a drive's root lets every user make folders in it by design, not replace
// another's); others may write when the run is elevated and the folder's access list lets
// Everyone, Authenticated Users or Users add, remove or rename in it, or change its access
// (sticky: they may only add).
FolderAccess AccessOf(const std::string& folder);

// Whether this process may make and remove files in folder (POSIX: write and search
// permission). Windows: always, for the write itself to tell.
bool MayWriteIn(const std::string& folder);

// A folder the installation made gets an access list of its own (Windows: Administrators,
// SYSTEM and the running user full control, reader, or Users when there is none, read and
// execute; nothing inherited from above, where a drive's root lets every user write). Nothing
// on POSIX, where the mode does it. Returns 0 or the system's error.
[[nodiscard]] int GiveFolderItsOwnAccess(const std::string& folder, const std::string& reader);

// Lets the group reader read the file at path (and enter it, for a folder); POSIX only, nothing
// on Windows. Returns 0 or the system's error.
[[nodiscard]] int ShareWithGroup(const std::string& path, const std::string& reader);

}  // namespace kavrel::os
