/*
 * Keeps an installation record under one HKEY_LOCAL_MACHINE key as two REG_SZ values, the files
 * and the settings. Each function opens its own handle through OpenKey and uses the same kView, so
 * that reading, writing and deleting meet at the same key. In the read and the write the first
 * error skips the steps after it; the read turns it into text, while the write and the removal
 * return the number.
 */
#include "installation_store.h"

#include <windows.h>

#include "os/error_text.h"

namespace kavrel::msi {
namespace {

constexpr const char* kFilesValue = "InstalledFiles";
constexpr const char* kSettingsValue = "Settings";
constexpr const char* kParentKey = "SOFTWARE\\Kavrel";
// The view the package itself writes in (its registry entries follow its architecture).
constexpr REGSAM kView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;

class OpenKey {
public:
    OpenKey() = default;
    // Two copies would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (handle_) RegCloseKey(handle_);
    }
    HKEY* Out() { return &handle_; }
    HKEY Get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

LONG ReadString(HKEY key, const char* name, std::string& text) {
    DWORD type = 0;
    DWORD size = 0;
    // Asked without a buffer, the value gives only its type and size. If it grows before the
    // second query, that one fails with ERROR_MORE_DATA, and the caller gets the error rather than
    // a cut text.
    LONG queried = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (queried != ERROR_SUCCESS) return queried;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    text.assign(size, '\0');
    queried = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    if (queried != ERROR_SUCCESS) return queried;
    // The size counts the stored terminator: "abc" comes back as 4 bytes, and the loop below takes
    // it to 3. A value stored without a terminator reads the same.
    text.resize(size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return ERROR_SUCCESS;
}

LONG WriteString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
}

}  // namespace

std::optional<StoredInstallation> ReadStoredInstallation(std::string& why) {
    OpenKey key;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallationStoreKey, 0, KEY_QUERY_VALUE | kView, key.Out());
    StoredInstallation stored;
    if (error == ERROR_SUCCESS) error = ReadString(key.Get(), kFilesValue, stored.files);
    if (error == ERROR_SUCCESS) error = ReadString(key.Get(), kSettingsValue, stored.settings);
    if (error != ERROR_SUCCESS) {
        why = "HKLM\\" + std::string(kInstallationStoreKey) + ": " + os::ErrorText(int(error));
        return std::nullopt;
    }
    return stored;
}

int StoreInstallation(const StoredInstallation& stored) {
    OpenKey key;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallationStoreKey, 0, nullptr, 0, KEY_SET_VALUE | kView,
                                 nullptr, key.Out(), nullptr);
    // The files go last: the read needs both values, so under a new key a write that stops between
    // them leaves no readable record.
    if (error == ERROR_SUCCESS) error = WriteString(key.Get(), kSettingsValue, stored.settings);
    if (error == ERROR_SUCCESS) error = WriteString(key.Get(), kFilesValue, stored.files);
    return int(error);
}

int ForgetStoredInstallation() {
    LONG error = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kInstallationStoreKey, kView, 0);
    // A record that is already gone counts as removed, so the removal can run twice.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return int(error);
    // The package's own ProgramFolder value has gone by now; the key it was in goes once empty
    // (RegDeleteKeyEx would take a key that still holds values).
    OpenKey parent;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParentKey, 0, KEY_QUERY_VALUE | kView, parent.Out()) == ERROR_SUCCESS) {
        DWORD subkeys = 1;
        DWORD values = 1;
        if (RegQueryInfoKeyA(parent.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0 && values == 0) {
            // The record is gone by now, so an empty parent key that stays behind does not fail
            // the removal.
            static_cast<void>(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kParentKey, kView, 0));
        }
    }
    return 0;
}

}  // namespace kavrel::msi
