/*
 * Owns a loaded module and looks up its functions by name or ordinal. Load reports failure through
 * both an empty object and the error text, which it clears on success.
 */
#include "os/library_loader.h"

#include <windows.h>

#include <utility>

#include "os/error_text.h"
#include "os/fault_injection.h"

namespace kavrel::os {

LoadedLibrary::~LoadedLibrary() {
    if (module_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(module_));
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    // The module held before moves into other and is freed when other is destroyed.
    std::swap(module_, other.module_);
    return *this;
}

LoadedLibrary LoadedLibrary::Load(const std::string& path, std::string& error) {
    LoadedLibrary library;
    int injected = InjectedFailure(OsCall::LoadLibrary);
    library.module_ = injected != 0 ? nullptr : ::LoadLibraryA(path.c_str());
    if (library.module_ == nullptr) {
        error = ErrorText(injected != 0 ? injected : static_cast<int>(::GetLastError()));
    } else {
        error.clear();
    }
    return library;
}

void* LoadedLibrary::Symbol(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module_), name));
}

void* LoadedLibrary::SymbolByOrdinal(unsigned ordinal) const {
    // The ordinal travels in the low 16 bits of the name pointer, so it must not exceed 65535.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace kavrel::os
