#include "os/file_access.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "os/error_text.h"
#include "os/fault_injection.h"

namespace kavrel::os {
namespace {

// A security identifier that this file owns the memory of.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

std::vector<BYTE> AccountSid(const std::string& account) {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    ::LookupAccountNameA(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return {};
    std::vector<BYTE> sid(sidSize);
    std::vector<char> domain(domainSize + 1);
    if (!::LookupAccountNameA(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
        return {};
    }
    return sid;
}

EXPLICIT_ACCESSA Allow(std::vector<BYTE>& sid, DWORD rights) {
    EXPLICIT_ACCESSA access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    access.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid.data());
    return access;
}

}  // namespace

std::string CheckReader(const std::string& reader) {
    if (!AccountSid(reader).empty()) return {};
    return "there is no account " + reader + " on this system";
}

PrivateCreation::PrivateCreation() : previous_(0) {}
PrivateCreation::~PrivateCreation() = default;

int MakeOwnerOnly(const std::string&) { return 0; }

void UseStandardCreationModes() {}

int SetFileMode(const std::string&, unsigned) { return 0; }

int MakeSecret(const std::string& path, const std::string& reader, bool, std::string& whoCanRead) {
    if (reader.empty()) {
        whoCanRead = "whoever may read its folder (the access it inherits)";
        return 0;
    }
    std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
    std::vector<BYTE> account = AccountSid(reader);
    if (administrators.empty() || system.empty() || account.empty()) return ERROR_NONE_MAPPED;
    EXPLICIT_ACCESSA entries[] = {Allow(administrators, GENERIC_ALL), Allow(system, GENERIC_ALL),
                                  Allow(account, GENERIC_READ)};
    PACL list = nullptr;
    DWORD error = ::SetEntriesInAclA(3, entries, nullptr, &list);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    // Protected: nothing the folder grants reaches the file.
    SECURITY_DESCRIPTOR descriptor;
    if (int injected = InjectedFailure(OsCall::ChangeMode)) {
        error = static_cast<DWORD>(injected);
    } else if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
               !::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
               !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
               !::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION,
                                   &descriptor)) {
        error = ::GetLastError();
    }
    ::LocalFree(list);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    whoCanRead = "Administrators, SYSTEM and " + reader;
    return 0;
}

int ShareWithGroup(const std::string&, const std::string&) { return 0; }

std::string NotWrittenByThisUser(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot look at it: " + ErrorText(static_cast<int>(::GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "it is a link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is not a regular file";
    return {};
}

FolderAccess AccessOf(const std::string& folder) {
    FolderAccess access;
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) access.error = static_cast<int>(::GetLastError());
    return access;
}

}  // namespace kavrel::os
