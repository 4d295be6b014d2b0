// Holds a file open the way another program may (a viewer, a virus scanner): reading it, and
// letting others only read it, so that nothing else can replace or remove it meanwhile.
//
//   file_holder.exe PATH MARK
//
// Opens PATH (made when missing), then says so by renaming a file into place as MARK, and keeps
// PATH open until its standard input ends. Exit status 0, or 1 when PATH cannot be opened.
#include <windows.h>

#include <memory>
#include <string>

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle Open(const char* path, DWORD access, DWORD disposition) {
    HANDLE handle = ::CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Handle held = Open(argv[1], GENERIC_READ, OPEN_ALWAYS);
    if (!held) return 1;
    std::string part = std::string(argv[2]) + ".part";
    if (!Open(part.c_str(), GENERIC_WRITE, CREATE_ALWAYS)) return 1;  // closed again at once
    if (!::MoveFileExA(part.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING)) return 1;
    char buffer[64];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
}
