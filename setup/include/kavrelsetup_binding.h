// The seven exports as one set, for C++ hosts and tests that bind them by name at run time or
// take them from a statically linked library.
#pragma once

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

}  // namespace kavrel
