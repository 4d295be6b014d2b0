#include "os/file_system.h"

#include <windows.h>

#include <new>
#include <utility>

#include "os/created_file.h"
#include "os/fault_injection.h"
#include "os/win32/unique_handle.h"

namespace kavrel::os {
namespace {

// Files opened by the library let other processes read and write them meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

int LastError() { return static_cast<int>(::GetLastError()); }

// Each system call of the layer goes through one of these, so that tests can fail any of them.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition) {
    if (int error = InjectedFailure(disposition == OPEN_EXISTING ? OsCall::Open : OsCall::Create)) {
        ::SetLastError(static_cast<DWORD>(error));
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int ReadSome(HANDLE file, void* buffer, DWORD size, DWORD& got) {
    if (int error = InjectedFailure(OsCall::Read)) return error;
    return ::ReadFile(file, buffer, size, &got, nullptr) ? 0 : LastError();
}

int WriteSome(HANDLE file, const void* buffer, DWORD size, DWORD& written) {
    if (int error = InjectedFailure(OsCall::Write)) return error;
    return ::WriteFile(file, buffer, size, &written, nullptr) ? 0 : LastError();
}

// Closes in every case; 0 or the error the close (or the injector) reported.
int CloseChecked(UniqueHandle& file) {
    int closed = ::CloseHandle(file.release()) ? 0 : LastError();
    if (int error = InjectedFailure(OsCall::Close)) return error;
    return closed;
}

constexpr std::size_t kLargestTransfer = 0x10000000;  // ReadFile and WriteFile take 32-bit sizes

int WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() > kLargestTransfer ? kLargestTransfer : bytes.size());
        DWORD written = 0;
        if (int error = WriteSome(file, bytes.data(), chunk, written)) return error;
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

// Reads everything from file onto the end of out; 0 or an error. sizeHint is the expected size.
int ReadAll(HANDLE file, std::string& out, std::size_t sizeHint = 0) {
    if (InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
    std::size_t used = out.size();
    out.resize(used + sizeHint + 64 * 1024);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        std::size_t room = out.size() - used;
        DWORD got = 0;
        if (int error = ReadSome(file, &out[used], static_cast<DWORD>(room > kLargestTransfer ? kLargestTransfer : room),
                                 got)) {
            out.resize(used);
            return error;
        }
        if (got == 0) break;
        used += got;
    }
    out.resize(used);
    return 0;
}

}  // namespace

void RemoveCreatedFile(const std::string& path) {
    if (InjectedFailure(OsCall::Remove) != 0) return;
    ::DeleteFileA(path.c_str());
}

ReadResult ReadWholeFile(const std::string& path) {
    ReadResult result;
    UniqueHandle file(OpenFile(path, GENERIC_READ, OPEN_EXISTING));
    if (!file) {
        result.error = LastError();
        return result;
    }
    LARGE_INTEGER size{};
    if (int error = InjectedFailure(OsCall::Stat)) {
        result.error = error;
        return result;
    }
    bool sized = ::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0;
    result.error = ReadAll(file.get(), result.bytes, sized ? static_cast<std::size_t>(size.QuadPart) : 0);
    if (result.error != 0) result.bytes.clear();
    return result;
}

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<std::intptr_t>(handle);
}

// The buffer of a copy into a file of this process's own: large enough for few calls, small
// beside any configuration.
constexpr DWORD kCopyPiece = 256 * 1024;

// Copies in from its start to its end onto out's own position; 0 or an error. The source is read
// at offsets of its own, so it can be copied again from the start. CopyFile cannot serve here:
// it copies to a name (and takes the source's attributes over), not into a file being written.
int CopyContent(HANDLE in, HANDLE out) {
    if (InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
    std::string buffer(kCopyPiece, '\0');
    ULONGLONG offset = 0;
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (int error = InjectedFailure(OsCall::Read)) return error;
        if (!::ReadFile(in, buffer.data(), kCopyPiece, &got, &at)) {
            int error = LastError();
            if (error == ERROR_HANDLE_EOF) return 0;
            return error;
        }
        if (got == 0) return 0;
        if (int error = WriteAll(out, std::string_view(buffer.data(), got))) return error;
        offset += got;
    }
}

}  // namespace

FileReader::FileReader(const std::string& path) : handle_(FromHandle(OpenFile(path, GENERIC_READ, OPEN_EXISTING))) {
    if (handle_ == 0) error_ = LastError();
}

FileReader::~FileReader() {
    if (handle_ != 0) ::CloseHandle(AsHandle(handle_));
}

int FileReader::ReadPiece(std::string& piece, std::size_t most) {
    piece.clear();
    if (error_ != 0) return error_;
    // The transfer buffer is had once and kept for the later pieces.
    if (piece.capacity() < most && InjectedFailure(OsCall::Allocate) != 0) throw std::bad_alloc();
    piece.resize(most);
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(most > kLargestTransfer ? kLargestTransfer : most);
    if (int error = ReadSome(AsHandle(handle_), piece.data(), chunk, got)) {
        piece.clear();
        return error_ = error;
    }
    piece.resize(got);
    return 0;
}

FileReplacement::FileReplacement(const std::string& path) : path_(path), handle_(0) {
    for (unsigned attempt = 0; handle_ == 0; ++attempt) {
        temporary_ = TemporaryNameFor(path, ::GetCurrentProcessId(), attempt);
        handle_ = FromHandle(OpenFile(temporary_, GENERIC_WRITE, CREATE_NEW));
        if (handle_ == 0) {
            int error = LastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
                error_ = error;
                temporary_.clear();
                return;
            }
        }
    }
}

FileReplacement::~FileReplacement() {
    if (handle_ != 0) ::CloseHandle(AsHandle(handle_));
    if (!committed_ && !temporary_.empty()) RemoveCreatedFile(temporary_);
}

int FileReplacement::Write(std::string_view bytes) {
    if (error_ == 0) error_ = WriteAll(AsHandle(handle_), bytes);
    return error_;
}

int FileReplacement::WriteCopyOf(CopySource& source) {
    if (error_ == 0) error_ = source.error_ != 0 ? source.error_ : CopyContent(AsHandle(source.handle_), AsHandle(handle_));
    return error_;
}

int FileReplacement::Commit() {
    if (handle_ == 0) return error_;
    if (error_ == 0) {
        error_ = InjectedFailure(OsCall::Flush);
        if (error_ == 0 && !::FlushFileBuffers(AsHandle(handle_))) error_ = LastError();
    }
    UniqueHandle file(AsHandle(handle_));
    handle_ = 0;
    int closeError = CloseChecked(file);
    if (error_ == 0) error_ = closeError;
    if (error_ != 0) return error_;
    if ((error_ = InjectedFailure(OsCall::Rename)) != 0) return error_;
    if (!::MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return error_ = LastError();
    }
    committed_ = true;
    return 0;
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on the disk: there is no
// folder of it left to flush.
int FlushFolder(const std::string&) { return 0; }
int FlushFolderOf(const std::string&) { return 0; }
int FlushFile(const std::string&) { return 0; }

std::string TemporaryNamePrefix(const std::string& path) { return TemporaryPrefixFor(path, ::GetCurrentProcessId()); }

int ReplaceFileContent(const std::string& path, std::string_view bytes) {
    FileReplacement replacement(path);
    replacement.Write(bytes);
    return replacement.Commit();
}

// The source stays open for the copies so that one that cannot be opened is found before any
// name is tried; CopyFile opens it again by name, which the sharing of this handle allows.
CopySource::CopySource(const std::string& path) : path_(path), handle_(0) {
    HANDLE file = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
    // A folder does not open as a file, and is not copied.
    if (file == INVALID_HANDLE_VALUE) {
        error_ = LastError();
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

CopySource::~CopySource() {
    if (handle_ != 0) ::CloseHandle(AsHandle(handle_));
}

CopyOutcome CopySource::CopyTo(const std::string& target) {
    if (error_ != 0) {
        return error_ == ERROR_FILE_NOT_FOUND || error_ == ERROR_PATH_NOT_FOUND ? CopyOutcome::SourceMissing
                                                                                : CopyOutcome::Failed;
    }
    // A taken name is never touched, whatever lies there; one that cannot be looked at is not copied to.
    if (InjectedFailure(OsCall::Stat) != 0) return CopyOutcome::Failed;
    if (::GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) return CopyOutcome::TargetExists;
    // The system's copy streams the bytes and takes the attributes over.
    int error = InjectedFailure(OsCall::Copy);
    if (error == 0 && ::CopyFileA(path_.c_str(), target.c_str(), TRUE)) return CopyOutcome::Copied;
    if (error == 0) error = LastError();
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return CopyOutcome::TargetExists;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return CopyOutcome::SourceMissing;
        default:
            // CopyFile may leave a partial target behind; the name was free before the call.
            RemoveCreatedFile(target);
            return CopyOutcome::Failed;
    }
}

}  // namespace kavrel::os
