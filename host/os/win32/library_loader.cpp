#include "os/library_loader.h"

#include <windows.h>

#include <utility>

#include "os/process_info.h"

namespace kavrel::host::os {

LoadedLibrary::~LoadedLibrary() {
    if (module_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(module_));
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    std::swap(module_, other.module_);
    return *this;
}

LoadedLibrary LoadedLibrary::Load(const std::string& path, std::string& error) {
    LoadedLibrary library;
    library.module_ = ::LoadLibraryA(path.c_str());
    if (library.module_ == nullptr) {
        error = ErrorText(static_cast<int>(::GetLastError()));
    } else {
        error.clear();
    }
    return library;
}

void* LoadedLibrary::Symbol(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module_), name));
}

}  // namespace kavrel::host::os
