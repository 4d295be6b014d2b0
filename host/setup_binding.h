// The library's exports bound by name, as installer hosts bind them.
#pragma once

#include <string>
#include <vector>

#include "kavrelsetup_binding.h"
#include "os/library_loader.h"

namespace kavrel::host {

// Binds every export; the problems name the exports that are missing.
std::vector<std::string> BindSetupFunctions(const os::LoadedLibrary& library, SetupExports& setup);

}  // namespace kavrel::host
