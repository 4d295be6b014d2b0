#include "support/setup_library.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "os/environment.h"

namespace kavrel::test {

SetupLibrary::SetupLibrary() {
    std::string path = os::ProgramDirectory() + KAVREL_SETUP_LIBRARY_NAME;
    std::string error;
    library_ = os::LoadedLibrary::Load(path, error);
    if (!library_) throw std::runtime_error("cannot load " + path + ": " + error);
    BindEachExport(exports_, [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library_.Symbol(name));
        if (slot == nullptr) throw std::runtime_error(std::string("export missing: ") + name);
    });
}

SetupLibrary::~SetupLibrary() = default;

void* SetupLibrary::SymbolByName(const char* name) const { return library_.Symbol(name); }

void* SetupLibrary::SymbolByOrdinal(unsigned ordinal) const { return library_.SymbolByOrdinal(ordinal); }

const SetupLibrary& Library() {
    static const SetupLibrary library;
    return library;
}

}  // namespace kavrel::test
