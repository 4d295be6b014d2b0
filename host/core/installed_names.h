// The names of what a product holds and what an installation places, which the plan, the web
// servers' rules and the uninstaller all go by.
#pragma once

#include "kavrelsetup.h"

namespace kavrel::host {

// A product folder holds its configuration template and a folder of scripts that go to the
// installation directory, the main script among them.
inline constexpr const char* kProductScriptFolder = "cgi-bin";
inline constexpr const char* kProductTemplate = "kavrel.cfg.in";
inline constexpr const char* kMainScript = "main.pl";

// Installed names.
inline constexpr const char* kBootstrapName = KAVREL_BOOTSTRAP_NAME;
inline constexpr const char* kConfigName = "kavrel.cfg";
inline constexpr const char* kPasswordName = "kavrel.pwd";
inline constexpr const char* kSummaryName = "install-summary.txt";

}  // namespace kavrel::host
