// The settings of a finished installation, kept for the uninstaller and for the next one.
#pragma once

#include <ostream>
#include <string>

#include "kavrelsetup.h"

namespace kavrel::host {

// Writes the record's settings file to path (nothing when path is empty). The installation is
// done either way, so a failure is reported and leaves the exit status at 0.
int WriteSettingsFile(const std::string& path, const InstallSettings& record, std::ostream& err);

}  // namespace kavrel::host
