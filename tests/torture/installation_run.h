// What the installation torture and crash tests share: the library's exports linked in over the
// OS layer that fails on demand, bound as a host binds them, and the one folder every run
// installs into, laid out afresh each time, so that runs compare byte for byte (the files name
// the paths they were installed under).
#pragma once

#include <filesystem>

#include "kavrelsetup_binding.h"
#include "support/temp_dir.h"

namespace kavrel::test {

inline SetupExports LinkedSetup() {
    return {KaInstallKavrelFile, KaInstallBootStrap, KaBuildConfigFile, KaStorePassword,
            KaSilentExec,        KaCreateInstallSummaryFile, KaMailSummaryFile};
}

inline const std::filesystem::path& RunFolder() {
    static TempDir folder;
    return folder.path();
}

}  // namespace kavrel::test
