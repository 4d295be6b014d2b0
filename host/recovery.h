// Putting back what a killed run did, and what one killed before its journal was whole left.
#pragma once

#include <string>
#include <vector>

#include "core/problem.h"
#include "os/target_lock.h"

namespace kavrel::host {

// Takes the lock of one folder of an installation; empty, or why the run may not go on.
Problem LockFolder(const std::string& folder, os::TargetLock& lock);

// With the root locked and no journal in it: the copies of old content and the unfinished files
// that a run killed before its journal was whole left in the root. Returns what was removed.
std::vector<std::string> RemoveAbandoned(const std::string& rootDirectory);

}  // namespace kavrel::host
