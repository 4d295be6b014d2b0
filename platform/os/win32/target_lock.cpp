#include "os/target_lock.h"

#include <windows.h>

#include <functional>
#include <utility>

#include "os/fault_injection.h"

namespace kavrel::os {
namespace {

// The mutex's name: the folder as Windows compares names, hashed to fit a kernel object name.
std::string MutexName(const std::string& folder, const char* scope) {
    std::string key;
    for (char c : folder) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key.push_back(c);
    }
    while (key.size() > 3 && key.back() == '\\') key.pop_back();
    return std::string(scope) + "kavrel-install-" + std::to_string(std::hash<std::string>{}(key));
}

}  // namespace

TargetLock::~TargetLock() {
    if (handle_ != kNone) {
        ::ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

TargetLock::TargetLock(TargetLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

TargetLock& TargetLock::operator=(TargetLock&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

TargetLock TargetLock::Acquire(const std::string& folder, int& error) {
    TargetLock lock;
    if ((error = InjectedFailure(OsCall::Open)) != 0) return lock;
    // Global, so that runs in two sessions meet; a user who may not make global objects gets the
    // session's own.
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, MutexName(folder, "Global\\").c_str());
    if (mutex == nullptr) mutex = ::CreateMutexA(nullptr, FALSE, MutexName(folder, "Local\\").c_str());
    if (mutex == nullptr) {
        error = static_cast<int>(::GetLastError());
        return lock;
    }
    DWORD waited = ::WaitForSingleObject(mutex, 0);
    // An abandoned mutex is one whose holder ended: the lock is ours now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        error = waited == WAIT_TIMEOUT ? kHeldElsewhere : static_cast<int>(::GetLastError());
        ::CloseHandle(mutex);
        return lock;
    }
    error = 0;
    lock.handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return lock;
}

}  // namespace kavrel::os
