#include "support/setup_library.h"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace kavrel::test {
namespace {

std::string ProgramDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1);
#else
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    std::string program(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    return program.substr(0, program.find_last_of('/') + 1);
#endif
}

template <typename Fn>
void Bind(const SetupLibrary& library, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(library.SymbolByName(name));
    if (slot == nullptr) throw std::runtime_error(std::string("export missing: ") + name);
}

}  // namespace

SetupLibrary::SetupLibrary() {
    std::string path = ProgramDirectory() + KAVREL_SETUP_LIBRARY_NAME;
#ifdef _WIN32
    module_ = reinterpret_cast<void*>(::LoadLibraryA(path.c_str()));
#else
    module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (module_ == nullptr) throw std::runtime_error("cannot load " + path);
    Bind(*this, exports_.installKavrelFile, "KaInstallKavrelFile");
    Bind(*this, exports_.installBootStrap, "KaInstallBootStrap");
    Bind(*this, exports_.buildConfigFile, "KaBuildConfigFile");
    Bind(*this, exports_.storePassword, "KaStorePassword");
    Bind(*this, exports_.silentExec, "KaSilentExec");
    Bind(*this, exports_.createInstallSummaryFile, "KaCreateInstallSummaryFile");
    Bind(*this, exports_.mailSummaryFile, "KaMailSummaryFile");
}

SetupLibrary::~SetupLibrary() {
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(module_));
#else
    ::dlclose(module_);
#endif
}

void* SetupLibrary::SymbolByName(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module_), name));
#else
    return ::dlsym(module_, name);
#endif
}

void* SetupLibrary::SymbolByOrdinal([[maybe_unused]] unsigned ordinal) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(module_), MAKEINTRESOURCEA(ordinal)));
#else
    return nullptr;
#endif
}

const SetupLibrary& Library() {
    static const SetupLibrary library;
    return library;
}

}  // namespace kavrel::test
