// Numbered backups of a file about to be replaced.
#pragma once

#include <string>

#include "kavrelsetup.h"

namespace kavrel {

constexpr int kBackupSlots = KAVREL_BACKUP_COUNT;  // path.0 to path.499

// The name of backup number n of path: "path.n".
std::string BackupName(const std::string& path, int n);

// Copies path to the lowest free backup name, never overwriting an earlier backup. Nothing is
// made when path does not exist, when all slots are taken, or when the copy fails (which stops
// the attempt and leaves no partial copy). Returns the slot used, or -1 when none was made.
int BackupExistingFile(const std::string& path);

}  // namespace kavrel
