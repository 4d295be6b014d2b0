// Where KavrelSetup.msi keeps the record of its installation: HKLM\SOFTWARE\Kavrel\Msi, in the
// package's own registry view. Only administrators write there, whereas the program folder may
// be one that others can write (PROGRAMFOLDER=C:\Kavrel): removal and repair go by this record,
// and installed.ini in the program folder is only the readable copy of its settings.
#pragma once

#include <optional>
#include <string>

namespace kavrel::msi {

inline constexpr const char* kInstallationStoreKey = "SOFTWARE\\Kavrel\\Msi";

struct StoredInstallation {
    std::string files;     // installer::RecordText: the placed files with their SHA-256, the folders
    std::string settings;  // the installation's settings, as installed.ini holds them
};

// The stored record; nullopt (and why) when there is none or it cannot be read.
std::optional<StoredInstallation> ReadStoredInstallation(std::string& why);
// 0, or the Windows error.
int StoreInstallation(const StoredInstallation& stored);
// Removes the record (and SOFTWARE\Kavrel when nothing else is left in it); 0, or the Windows error.
int ForgetStoredInstallation();

}  // namespace kavrel::msi
