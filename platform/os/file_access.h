// Who may read what an installation writes: the webmaster password above all.
#pragma once

#include <string>

namespace kavrel::os {

// Empty when reader names a group (POSIX) or an account (Windows) this system knows; otherwise
// why not.
std::string CheckReader(const std::string& reader);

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

// Makes the file at path readable and writable by its owner alone (POSIX: mode 0600); nothing
// on Windows. For a file about to get new secret content: a replacement takes its mode.
int MakeOwnerOnly(const std::string& path);

// Makes the file at path readable and writable by its owner alone, and readable by reader as
// well. POSIX: mode 0640 with reader as the file's group; with no reader, the group the file has
// when keepGroup (a file that replaced one of that group), else the group of the folder that
// holds the file when this process may give it that group, else mode 0600.
// Windows: with a reader, a protected access list that gives Administrators and SYSTEM full
// control and reader read access; with none, the file keeps what it inherits from its folder.
// Returns 0 or the system's error; whoCanRead says, for the user, who can read the file.
int MakeSecret(const std::string& path, const std::string& reader, bool keepGroup, std::string& whoCanRead);

// Lets the group reader read the file at path (and enter it, for a folder); POSIX only, nothing
// on Windows. Returns 0 or the system's error.
int ShareWithGroup(const std::string& path, const std::string& reader);

}  // namespace kavrel::os
