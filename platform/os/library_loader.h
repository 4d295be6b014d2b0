// Loads a shared library by path and binds its functions by name, as installer hosts do.
#pragma once

#include <string>

namespace kavrel::os {

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Empty error when loaded; otherwise the system's reason.
    static LoadedLibrary Load(const std::string& path, std::string& error);

    explicit operator bool() const { return module_ != nullptr; }
    void* Symbol(const char* name) const;
    // By export ordinal, where the platform numbers its exports (Windows); null elsewhere.
    void* SymbolByOrdinal(unsigned ordinal) const;
    // The system's handle of the loaded module (a Windows host reaches its resources through it).
    void* Module() const { return module_; }

private:
    void* module_ = nullptr;
};

}  // namespace kavrel::os
