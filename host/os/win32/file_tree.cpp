#include "os/file_tree.h"

#include <windows.h>

#include <algorithm>

#include "os/win32/unique_handle.h"

namespace kavrel::host::os {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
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
    return ::CreateDirectoryA(path.c_str(), nullptr) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveFile(const std::string& path) {
    return ::DeleteFileA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveEmptyDirectory(const std::string& path) {
    return ::RemoveDirectoryA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

Listing ListFiles(const std::string& directory) {
    Listing listing;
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
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
            listing.files.push_back(found.cFileName);
        }
    } while (::FindNextFileA(find.get(), &found));
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

int ProbeCreateFileIn(const std::string& directory) {
    std::string probe = directory;
    if (!probe.empty() && !IsSeparator(probe.back())) probe += '\\';
    probe += ".kavrel-install-probe-" + std::to_string(::GetCurrentProcessId());
    // Deleted by the system when closed, so the probe never stays behind.
    kavrel::os::UniqueHandle file(::CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS ? 0 : static_cast<int>(error);
    }
    return 0;
}

std::string ParentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
    std::size_t slash = trimmed.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    // "C:\x" has the parent "C:\"; a drive root or "\\server\share" has none.
    if (slash == 2 && trimmed[1] == ':') return trimmed.size() > 3 ? trimmed.substr(0, 3) : std::string{};
    if (slash < 2) return {};
    std::string parent = trimmed.substr(0, slash);
    if (parent.size() >= 2 && IsSeparator(parent[0]) && IsSeparator(parent[1]) &&
        parent.find_first_of("\\/", 2) == std::string::npos) {
        return {};
    }
    return parent;
}

}  // namespace kavrel::host::os
