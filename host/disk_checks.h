// Everything about the disk that would make an installation fail, found before it starts.
#pragma once

#include <string>
#include <vector>

#include "core/install_plan.h"
#include "core/problem.h"

namespace kavrel::host {

// The folders that must be made for path to exist, outermost first; empty when it exists.
// The error is set when the path cannot be made at all (a file in the way, an unreadable
// folder).
struct MissingFolders {
    std::vector<std::string> folders;
    std::string error;
};
MissingFolders FoldersToMake(const std::string& directory);

// The product's template and scripts are there, every target folder exists or can be made and
// takes new files, no target is a folder, and a mailer given by its path exists. Notes in the plan
// which folders the installation makes.
std::vector<std::string> CheckDisk(InstallPlan& plan);
// CheckDisk without the product's files, for a host that checks before it has put the product in
// place (the Windows Installer package, before its files are copied).
std::vector<std::string> CheckTargets(InstallPlan& plan);
// The previous configuration is always kept: with it there and every backup name taken, the run is
// refused, unless it may remove old backups to make room (--keep-backups). The refusal ends with
// the remedy: kavrel-install's by default, a host without that option gives its own.
inline constexpr const char* kKeepBackupsRemedy =
    "run with --keep-backups N to remove the oldest backups and keep the newest N, or move old backups away";
Problem CheckBackupRoom(const InstallPlan& plan, bool mayRemoveOld, const std::string& remedy = kKeepBackupsRemedy);

}  // namespace kavrel::host
