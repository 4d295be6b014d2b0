// What a finished installation placed, kept for an uninstaller that removes exactly that.
#pragma once

#include <ostream>
#include <string>

#include "core/install_plan.h"

namespace kavrel::host {

// One line each: "file PATH" for every file an uninstaller may remove (the placed scripts, the
// bootstrap, the summary, the web server's configuration), then "folder PATH" for every folder the
// run made, innermost first.
// The configuration, its backups and the password are the site's data and are never listed;
// nor is a folder that was there before, nor anything the run did not write.
std::string FileListText(const InstallPlan& plan);

// Writes FileListText to path (nothing when path is empty). The installation is done either
// way, so a failure is reported and leaves the exit status at 0.
int WriteFileList(const std::string& path, const InstallPlan& plan, std::ostream& err);

}  // namespace kavrel::host
