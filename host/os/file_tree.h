// Folders and files as the host checks, makes and removes them. Paths are 8-bit strings in the
// system's code page, passed to the system as they are; errors are the platform's own codes
// (GetLastError on Windows, errno on POSIX), 0 meaning success.
#pragma once

#include <string>
#include <vector>

namespace kavrel::host::os {

enum class PathKind { Missing, File, Directory, Other, Unknown };

// Missing also when a folder on the way is missing or is a file; Unknown when the system
// would not say (for example, access denied).
PathKind KindOf(const std::string& path);

int MakeDirectory(const std::string& path);
int RemoveFile(const std::string& path);
int RemoveEmptyDirectory(const std::string& path);

struct Listing {
    int error = 0;
    std::vector<std::string> files;  // names of the regular files in the folder, sorted
};
Listing ListFiles(const std::string& directory);

// Whether this process can create a file in the folder: tries one, under a fresh name, and
// removes it again at once.
int ProbeCreateFileIn(const std::string& directory);

// The folder holding path (without a trailing separator); empty for a root or a bare name.
std::string ParentOf(const std::string& path);

}  // namespace kavrel::host::os
