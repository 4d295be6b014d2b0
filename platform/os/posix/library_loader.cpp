/*
 * Owns a dlopen handle through a move-only style of transfer: Load fills it or sets the error
 * text, and the destructor closes it unless it is null.
 */
#include "os/library_loader.h"

#include <dlfcn.h>

#include <utility>

#include "os/error_text.h"
#include "os/fault_injection.h"

namespace kavrel::os {

LoadedLibrary::~LoadedLibrary() {
    if (module_ != nullptr) ::dlclose(module_);
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    // The module held before goes to the other object, whose destructor closes it.
    std::swap(module_, other.module_);
    return *this;
}

LoadedLibrary LoadedLibrary::Load(const std::string& path, std::string& error) {
    LoadedLibrary library;
    if (int injected = InjectedFailure(OsCall::LoadLibrary)) {
        error = ErrorText(injected);
        return library;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    library.module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.module_ == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    } else {
        error.clear();
    }
    return library;
}

void* LoadedLibrary::Symbol(const char* name) const { return ::dlsym(module_, name); }

void* LoadedLibrary::SymbolByOrdinal(unsigned) const { return nullptr; }

}  // namespace kavrel::os
