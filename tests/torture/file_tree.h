// What a folder holds, file by file, to compare before and after an operation.
#pragma once

#include <map>
#include <string>

namespace kavrel::test {

using FileTree = std::map<std::string, std::string>;  // relative path -> bytes

FileTree SnapshotOf(const std::string& folder);

// The number of descriptors (POSIX) the process holds; -1 where it cannot be told.
int OpenDescriptorCount();

}  // namespace kavrel::test
