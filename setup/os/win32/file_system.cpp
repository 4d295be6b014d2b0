#include "os/file_system.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "os/win32/unique_handle.h"

namespace kavrel::os {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

int WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

// Reads everything from file onto the end of out; 0 or an error. sizeHint is the expected size.
int ReadAll(HANDLE file, std::string& out, std::size_t sizeHint = 0) {
    std::size_t used = out.size();
    out.resize(used + sizeHint + 64 * 1024);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        std::size_t room = out.size() - used;
        DWORD got = 0;
        if (!::ReadFile(file, &out[used], room > 0x10000000u ? 0x10000000u : static_cast<DWORD>(room), &got,
                        nullptr)) {
            out.resize(used);
            return static_cast<int>(::GetLastError());
        }
        if (got == 0) break;
        used += got;
    }
    out.resize(used);
    return 0;
}

int CloseChecked(UniqueHandle& file) {
    return ::CloseHandle(file.release()) ? 0 : static_cast<int>(::GetLastError());
}

std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".kavrel-new-%lu-%u-%u", ::GetCurrentProcessId(), counter.fetch_add(1),
                  attempt);
    return path + suffix;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
    ReadResult result;
    UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        result.error = static_cast<int>(::GetLastError());
        return result;
    }
    LARGE_INTEGER size{};
    bool sized = ::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0;
    result.error = ReadAll(file.get(), result.bytes, sized ? static_cast<std::size_t>(size.QuadPart) : 0);
    if (result.error != 0) result.bytes.clear();
    return result;
}

int ReplaceFileContent(const std::string& path, std::string_view bytes) {
    std::string temporary;
    UniqueHandle file;
    for (unsigned attempt = 0; !file; ++attempt) {
        temporary = TemporaryNameFor(path, attempt);
        file.reset(::CreateFileA(temporary.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == nullptr) {
            DWORD error = ::GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
                return static_cast<int>(error);
            }
        }
    }
    int error = WriteAll(file.get(), bytes);
    if (error == 0 && !::FlushFileBuffers(file.get())) error = static_cast<int>(::GetLastError());
    int closeError = CloseChecked(file);
    if (error == 0) error = closeError;
    if (error == 0 &&
        !::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = static_cast<int>(::GetLastError());
    }
    if (error != 0) ::DeleteFileA(temporary.c_str());
    return error;
}

CopyOutcome CopyFileNoOverwrite(const std::string& source, const std::string& target) {
    if (::CopyFileA(source.c_str(), target.c_str(), TRUE)) return CopyOutcome::Copied;
    switch (::GetLastError()) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return CopyOutcome::TargetExists;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return CopyOutcome::SourceMissing;
        default:
            // CopyFile may leave a partial target behind; the name was free before the call.
            ::DeleteFileA(target.c_str());
            return CopyOutcome::Failed;
    }
}

}  // namespace kavrel::os
