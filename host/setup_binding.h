// The library's exports bound by name, as installer hosts bind them.
#pragma once

#include <string>
#include <vector>

#include "installer.h"
#include "os/library_loader.h"

namespace kavrel::host {

// Binds every export the installation calls; the problems name the exports that are missing.
std::vector<std::string> BindSetupFunctions(const os::LoadedLibrary& library, SetupFunctions& setup);

}  // namespace kavrel::host
