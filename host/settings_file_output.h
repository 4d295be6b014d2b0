// The settings of a finished installation, kept for the uninstaller and for the next one.
#pragma once

#include <ostream>
#include <string>

#include "core/install_plan.h"
#include "core/problem.h"
#include "kavrelsetup.h"
#include "rules/path_text.h"

namespace kavrel::host {

// Why the settings may not be written to path (made absolute against currentDirectory), or
// empty: the settings file is written after the installation, so over one of the files it has
// just written (or over one of the configuration's backups, or the product's own files) it would
// quietly spoil a finished installation. Compared by spelling as the plan's own checks compare.
// The same holds for every file written after installing: option and purpose name it in the refusal.
Problem CheckSettingsOutput(const std::string& path, const InstallPlan& plan, PathStyle style,
                                const std::string& currentDirectory, const char* option = "--write-settings",
                                const char* purpose = "the settings");

// Writes the record's settings file to path (nothing when path is empty). The installation is
// done either way, so a failure is reported and leaves the exit status at 0.
int WriteSettingsFile(const std::string& path, const InstallSettings& record, std::ostream& err);

}  // namespace kavrel::host
