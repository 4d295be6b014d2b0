// Folders and the kinds of paths.
#include "os/file_system.h"

#include <windows.h>

#include <algorithm>

#include "os/created_file.h"
#include "os/fault_injection.h"
#include "os/win32/checked_call.h"
#include "os/win32/unique_handle.h"

namespace kavrel::os {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Search handles must be closed with FindClose, not CloseHandle, and a failed search is
// INVALID_HANDLE_VALUE rather than null. Copying is deleted because two owners would close the
// same search twice.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

PathKind KindOf(const std::string& path) {
    DWORD error = static_cast<DWORD>(InjectedFailure(OsCall::Stat));
    DWORD attributes = error != 0 ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read only when the attribute call really ran: after an injected failure the thread's
        // last error would belong to some earlier call.
        if (error == 0) error = ::GetLastError();
        // These four errors mean that nothing can be there by that name. Another one, such as
        // ERROR_ACCESS_DENIED, leaves the question open and gives Unknown, which a caller must not
        // take for a free name.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                       error == ERROR_DIRECTORY
                   ? PathKind::Missing
                   : PathKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

int MakeDirectory(const std::string& path) {
    return CheckedCall(OsCall::MakeDirectory, [&] { return ::CreateDirectoryA(path.c_str(), nullptr); });
}

int RemoveFile(const std::string& path) {
    return CheckedCall(OsCall::Remove, [&] { return ::DeleteFileA(path.c_str()); });
}

int RemoveEmptyDirectory(const std::string& path) {
    return CheckedCall(OsCall::RemoveDirectory, [&] { return ::RemoveDirectoryA(path.c_str()); });
}

int MoveToFreeName(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken.
    return CheckedCall(OsCall::Rename, [&] { return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH); });
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    if (InjectedFailure(OsCall::Stat) != 0) return std::nullopt;
    // Opened for no access at all, so that neither sharing nor rights stand in the way; backup
    // semantics open a folder too.
    UniqueHandle handle(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
    // The volume serial number and the 64-bit file index together name the file itself, so two
    // spellings of a path, or two hard links, give equal values. The index comes in halves: high 1
    // and low 2 make 0x100000002.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::string TemporaryNamePrefix(const std::string& path, unsigned long processId) {
    return TemporaryPrefixFor(path, processId);
}

// With a start position of 0, rfind can match only at the very beginning, so the name must come
// without its folder.
bool IsTemporaryName(const std::string& fileName) { return fileName.rfind(kTemporaryMark, 0) == 0; }

Listing ListFiles(const std::string& directory) {
    Listing listing;
    if ((listing.error = InjectedFailure(OsCall::List)) != 0) return listing;
    WIN32_FIND_DATAA found{};
    std::string pattern = directory;
    if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    FindHandle find(::FindFirstFileA(pattern.c_str(), &found));
    if (find.get() == INVALID_HANDLE_VALUE) {
        listing.error = static_cast<int>(::GetLastError());
        return listing;
    }
    do {
        // Leaves out subfolders, and with them the "." and ".." entries that a search returns.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
            listing.files.push_back(found.cFileName);
        }
    } while (::FindNextFileA(find.get(), &found));
    // The order in which a search returns names depends on the file system; sorting makes the
    // listing the same everywhere.
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

int ProbeCreateFileIn(const std::string& directory) {
    std::string probe = directory;
    if (!probe.empty() && !IsSeparator(probe.back())) probe += '\\';
    // The process id keeps the probes of installers running side by side apart.
    probe += ".kavrel-install-probe-" + std::to_string(::GetCurrentProcessId());
    if (int error = InjectedFailure(OsCall::Create)) return error;
    // Deleted by the system when closed, so the probe never stays behind.
    UniqueHandle file(::CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        DWORD error = ::GetLastError();
        // CREATE_NEW refuses a name that is taken, and this counts as success; any other error
        // goes back to the caller unchanged.
        return error == ERROR_FILE_EXISTS ? 0 : static_cast<int>(error);
    }
    return 0;
}

}  // namespace kavrel::os
