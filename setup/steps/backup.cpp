#include "steps/backup.h"

#include "os/file_system.h"

namespace kavrel {

std::string BackupName(const std::string& path, int n) { return path + "." + std::to_string(n); }

int BackupExistingFile(const std::string& path) {
    // Opened before any name is tried: a first installation looks at none of the 500.
    os::CopySource source(path);
    if (source.error() != 0) return -1;
    for (int n = 0; n < kBackupSlots; ++n) {
        switch (source.CopyTo(BackupName(path, n))) {
            case os::CopyOutcome::Copied: return n;
            case os::CopyOutcome::TargetExists: continue;
            case os::CopyOutcome::SourceMissing:
            case os::CopyOutcome::Failed: return -1;
        }
    }
    return -1;
}

}  // namespace kavrel
