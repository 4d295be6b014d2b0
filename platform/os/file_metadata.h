// What a file is besides its bytes: a link, its access rights, its owner. A rollback puts these
// back too, so that a site the administrator set up by hand keeps working.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavrel::os {

struct FileMetadata {
    bool isLink = false;
    std::string linkTarget;  // for a link, what it names, as written
    unsigned mode = 0;       // permission bits (POSIX)
    long owner = -1;         // user and group ids (POSIX); -1 where the system has none
    long group = -1;
    // When its content last changed, for telling older from newer: nanoseconds since 1970 on POSIX,
    // 100 ns steps since 1601 on Windows.
    std::int64_t modified = 0;
};

// The metadata of path itself (a link is not followed); empty when nothing is there or the
// system would not say. On Windows links are not told apart and there is no mode or owner.
std::optional<FileMetadata> MetadataOf(const std::string& path);

// Gives the regular file at path the mode of metadata and, where this process may (POSIX, as
// root), its owner and group. Returns 0 or the system's error.
[[nodiscard]] int RestoreMetadata(const std::string& path, const FileMetadata& metadata);

// Makes path a link to target (POSIX). Returns 0 or the system's error.
[[nodiscard]] int MakeLink(const std::string& path, const std::string& target);

}  // namespace kavrel::os
