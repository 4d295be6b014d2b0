/*
 * Loads the library from the program's folder, fills the export table by name and throws if either
 * step fails. Library() shares one loaded instance among the tests.
 */
#include "support/setup_library.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "os/environment.h"

namespace kavrel::test {

SetupLibrary::SetupLibrary() {
    std::string path = os::ProgramDirectory() + KAVREL_SETUP_LIBRARY_NAME;
    std::string error;
    library_ = os::LoadedLibrary::Load(path, error);
    if (!library_) throw std::runtime_error("cannot load " + path + ": " + error);
    // Binding reports the names it could not find; one is enough to refuse the library.
    std::vector<std::string> missing = BindByName(exports_, [&](const char* name) { return library_.Symbol(name); });
    if (!missing.empty()) throw std::runtime_error("export missing: " + missing.front());
}

SetupLibrary::~SetupLibrary() = default;

void* SetupLibrary::SymbolByName(const char* name) const { return library_.Symbol(name); }

void* SetupLibrary::SymbolByOrdinal(unsigned ordinal) const { return library_.SymbolByOrdinal(ordinal); }

const SetupLibrary& Library() {
    // Built on the first call; if the constructor throws, the next call tries again.
    static const SetupLibrary library;
    return library;
}

}  // namespace kavrel::test
