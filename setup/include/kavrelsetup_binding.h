// The seven exports as one set, for C++ hosts and tests that bind them by name at run time or
// take them from a statically linked library.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "kavrelsetup.h"

namespace kavrel {

struct SetupExports {
    KaInstallKavrelFileFn installKavrelFile = nullptr;
    KaInstallBootStrapFn installBootStrap = nullptr;
    KaBuildConfigFileFn buildConfigFile = nullptr;
    KaStorePasswordFn storePassword = nullptr;
    KaSilentExecFn silentExec = nullptr;
    KaCreateInstallSummaryFileFn createInstallSummaryFile = nullptr;
    KaMailSummaryFileFn mailSummaryFile = nullptr;
};

// Calls bind(slot, name) for every export, in the order of their ordinals (2 to 8); bind stores
// the function found under name in slot (a reference to a function pointer of the export's type).
template <typename Bind>
void BindEachExport(SetupExports& exports, Bind&& bind) {
    bind(exports.installKavrelFile, "KaInstallKavrelFile");
    bind(exports.installBootStrap, "KaInstallBootStrap");
    bind(exports.buildConfigFile, "KaBuildConfigFile");
    bind(exports.storePassword, "KaStorePassword");
    bind(exports.silentExec, "KaSilentExec");
    bind(exports.createInstallSummaryFile, "KaCreateInstallSummaryFile");
    bind(exports.mailSummaryFile, "KaMailSummaryFile");
}

// Binds every export to what lookup(name) finds (an address, null when there is none); returns
// the names of the exports that were not found.
template <typename Lookup>
std::vector<std::string> BindByName(SetupExports& exports, Lookup&& lookup) {
    std::vector<std::string> missing;
    BindEachExport(exports, [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
        if (slot == nullptr) missing.push_back(name);
    });
    return missing;
}

}  // namespace kavrel
