/*
 * Reads a folder's whole content into a map and counts the process's open descriptors, so that a
 * caller can take both before and after an operation and compare them for equality.
 */
#include "file_tree.h"

#include <filesystem>

#include "support/files.h"

namespace kavrel::test {

FileTree SnapshotOf(const std::string& folder) {
    FileTree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = std::filesystem::relative(entry.path(), folder).generic_string();
        // Folders get an entry as well, so that an empty one left behind or removed shows in a
        // comparison.
        tree[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : std::string("<folder>");
    }
    return tree;
}

int OpenDescriptorCount() {
#ifdef _WIN32
    return -1;  // Wine reports no handle count; handles are checked by the POSIX run
#else
    int count = 0;
    // The iterator's own descriptor is in the count; it cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
#endif
}

}  // namespace kavrel::test
