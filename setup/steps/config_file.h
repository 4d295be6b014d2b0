// The configuration file built from its template file, a piece at a time, so that a template
// of any size takes the same small amount of memory.
#pragma once

#include <string>

#include "core/install_settings.h"

namespace kavrel {

struct ConfigFileResult {
    int error = 0;            // 0 when the whole configuration was written, else the OS error
    bool assignsRoot = false;   // a $kavrelRoot line was rewritten
};

// Reads the template as text, writes the configuration as text in place of configPath (whole or
// not at all).
ConfigFileResult WriteConfigFile(const std::string& templatePath, const std::string& configPath,
                                 const Settings& settings);

}  // namespace kavrel
