#include "steps/backup.h"

#include "os/file_system.h"

namespace kavrel {

std::string BackupName(const std::string& path, int n) { return path + "." + std::to_string(n); }

int BackupExistingFile(const std::string& path) {
    for (int n = 0; n < kBackupSlots; ++n) {
        switch (os::CopyFileNoOverwrite(path, BackupName(path, n))) {
            case os::CopyOutcome::Copied: return n;
            case os::CopyOutcome::TargetExists: continue;
            case os::CopyOutcome::SourceMissing:
            case os::CopyOutcome::Failed: return -1;
        }
    }
    return -1;
}

}  // namespace kavrel
