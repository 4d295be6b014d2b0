// The built kavrelsetup library, loaded and bound by name as an installer host does.
#pragma once

#include <memory>

#include "kavrelsetup_binding.h"
#include "os/library_loader.h"

namespace kavrel::test {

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
    os::LoadedLibrary library_;
    SetupExports exports_{};
};

// The shared library that the tests load, once per test program.
const SetupLibrary& Library();

}  // namespace kavrel::test
