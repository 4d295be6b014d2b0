#include "os/file_access.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

#include "os/error_text.h"
#include "os/fault_injection.h"
#include "os/win32/unique_handle.h"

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

EXPLICIT_ACCESSA Allow(std::vector<BYTE>& sid, DWORD rights, DWORD inheritance = NO_INHERITANCE) {
    EXPLICIT_ACCESSA access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    access.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid.data());
    return access;
}

// The running user's own security identifier.
// Memory the security calls hand out, given back with LocalFree.
struct LocalFreed {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreed>;

// This process's token, for queries.
UniqueHandle QueryToken() {
    HANDLE token = nullptr;
    return UniqueHandle(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) ? token : nullptr);
}

std::vector<BYTE> ThisUserSid() {
    UniqueHandle token = QueryToken();
    if (!token) return {};
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
}

bool Elevated() {
    UniqueHandle token = QueryToken();
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return token && ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// The rights that Everyone, Authenticated Users and Users together are allowed on the object
// itself (inherit-only entries aside); all of them when it has no list at all.
DWORD OthersRights(PACL list) {
    if (list == nullptr) return GENERIC_ALL | STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL;
    std::vector<BYTE> everyone = WellKnownSid(WinWorldSid), authenticated = WellKnownSid(WinAuthenticatedUserSid),
                      users = WellKnownSid(WinBuiltinUsersSid);
    DWORD rights = 0;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(list, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        for (std::vector<BYTE>* group : {&everyone, &authenticated, &users}) {
            if (!group->empty() && ::EqualSid(&allowed->SidStart, group->data())) rights |= allowed->Mask;
        }
    }
    return rights;
}

// A protected access list of these entries on path. 0, or the system's error.
int SetProtectedAccess(const std::string& path, EXPLICIT_ACCESSA* entries, ULONG count) {
    PACL list = nullptr;
    DWORD error = ::SetEntriesInAclA(count, entries, nullptr, &list);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    LocalMemory held(list);
    // Protected: nothing the folder above grants reaches it.
    SECURITY_DESCRIPTOR descriptor;
    if (int injected = InjectedFailure(OsCall::ChangeMode)) {
        error = static_cast<DWORD>(injected);
    } else if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
               !::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
               !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
               !::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor)) {
        error = ::GetLastError();
    }
    return static_cast<int>(error);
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
    if (int error = SetProtectedAccess(path, entries, 3)) return error;
    whoCanRead = "Administrators, SYSTEM and " + reader;
    return 0;
}

int ShareWithGroup(const std::string&, const std::string&) { return 0; }

std::string NotWrittenByThisUser(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot look at it: " + ErrorText(static_cast<int>(::GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "it is a link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is not a regular file";
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = ::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                          &list, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "cannot read its access list: " + ErrorText(static_cast<int>(error));
    LocalMemory held(descriptor);
    std::vector<BYTE> user = ThisUserSid(), administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    const bool ours = owner != nullptr && ((!user.empty() && ::EqualSid(owner, user.data())) ||
                                           (!administrators.empty() && ::EqualSid(owner, administrators.data())));
    const DWORD rights = OthersRights(list);
    if (!ours) return "it belongs to neither this user nor Administrators";
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    if ((rights & writing) != 0) return "others may write it (its access list)";
    return {};
}

FolderAccess AccessOf(const std::string& folder) {
    FolderAccess access;
    access.ownedByRoot = true;
    access.remedy = "icacls \"" + folder + "\" /inheritance:d && icacls \"" + folder +
                    "\" /remove:g *S-1-1-0 *S-1-5-11 *S-1-5-32-545 && icacls \"" + folder +
                    "\" /grant *S-1-5-32-545:(OI)(CI)RX";
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        access.error = static_cast<int>(::GetLastError());
        return access;
    }
    if (!Elevated()) return access;  // a user's own run writes nothing others may not
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = ::GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &list, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        access.error = static_cast<int>(error);
        return access;
    }
    LocalMemory held(descriptor);
    // What lets another add, remove or rename in the folder, or change who may; of that, what
    // takes away what is not theirs.
    const DWORD changing = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                           WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    const DWORD removing = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
    const DWORD rights = OthersRights(list);
    access.othersMayWrite = (rights & changing) != 0;
    // Others who may only add (as every user may in a drive's root) cannot take another's away.
    access.sticky = access.othersMayWrite && (rights & removing) == 0;
    return access;
}

int GiveFolderItsOwnAccess(const std::string& folder, const std::string& reader) {
    std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
    std::vector<BYTE> user = ThisUserSid();
    std::vector<BYTE> readers = reader.empty() ? WellKnownSid(WinBuiltinUsersSid) : AccountSid(reader);
    if (administrators.empty() || system.empty() || user.empty() || readers.empty()) return ERROR_NONE_MAPPED;
    const DWORD inherited = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    EXPLICIT_ACCESSA entries[] = {Allow(administrators, GENERIC_ALL, inherited), Allow(system, GENERIC_ALL, inherited),
                                  Allow(user, GENERIC_ALL, inherited),
                                  Allow(readers, GENERIC_READ | GENERIC_EXECUTE, inherited)};
    return SetProtectedAccess(folder, entries, 4);
}

bool MayWriteIn(const std::string&) { return true; }

}  // namespace kavrel::os
