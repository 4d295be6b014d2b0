#include "setup_binding.h"

namespace kavrel::host {

std::vector<std::string> BindSetupFunctions(const os::LoadedLibrary& library, SetupExports& setup) {
    std::vector<std::string> missing;
    BindEachExport(setup, [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.Symbol(name));
        if (slot == nullptr) missing.push_back(std::string("the setup library has no export ") + name);
    });
    return missing;
}

}  // namespace kavrel::host
