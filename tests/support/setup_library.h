// The built kavrelsetup library, loaded and bound by name as an installer host does.
#pragma once

#include <memory>

#include "kavrelsetup.h"

namespace kavrel::test {

struct SetupExports {
    decltype(&KaInstallKavrelFile) installKavrelFile;
    decltype(&KaInstallBootStrap) installBootStrap;
    decltype(&KaBuildConfigFile) buildConfigFile;
    decltype(&KaStorePassword) storePassword;
    decltype(&KaSilentExec) silentExec;
    decltype(&KaCreateInstallSummaryFile) createInstallSummaryFile;
    decltype(&KaMailSummaryFile) mailSummaryFile;
};

class SetupLibrary {
public:
    SetupLibrary();  // loads the library from the test program's own folder; throws on failure
    ~SetupLibrary();
    SetupLibrary(const SetupLibrary&) = delete;
    SetupLibrary& operator=(const SetupLibrary&) = delete;

    const SetupExports& operator*() const { return exports_; }
    const SetupExports* operator->() const { return &exports_; }

    // Raw look-ups, for the export-table tests. Null when absent.
    void* SymbolByName(const char* name) const;
    void* SymbolByOrdinal(unsigned ordinal) const;  // Windows only; null elsewhere

private:
    void* module_ = nullptr;
    SetupExports exports_{};
};

// The shared library that the tests load, once per test program.
const SetupLibrary& Library();

}  // namespace kavrel::test
