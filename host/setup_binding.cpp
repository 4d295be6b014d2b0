#include "setup_binding.h"

namespace kavrel::host {
namespace {

template <typename Fn>
void Bind(const os::LoadedLibrary& library, Fn& slot, const char* name, std::vector<std::string>& errors) {
    slot = reinterpret_cast<Fn>(library.Symbol(name));
    if (slot == nullptr) errors.push_back(std::string("the setup library has no export ") + name);
}

}  // namespace

std::vector<std::string> BindSetupFunctions(const os::LoadedLibrary& library, SetupFunctions& setup) {
    std::vector<std::string> missing;
    Bind(library, setup.installKavrelFile, "KaInstallKavrelFile", missing);
    Bind(library, setup.installBootStrap, "KaInstallBootStrap", missing);
    Bind(library, setup.buildConfigFile, "KaBuildConfigFile", missing);
    Bind(library, setup.storePassword, "KaStorePassword", missing);
    Bind(library, setup.createInstallSummaryFile, "KaCreateInstallSummaryFile", missing);
    Bind(library, setup.mailSummaryFile, "KaMailSummaryFile", missing);
    return missing;
}

}  // namespace kavrel::host
