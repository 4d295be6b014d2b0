#include "input_file.h"

#include "os/environment.h"
#include "os/error_text.h"
#include "os/file_system.h"
#include "rules/path_names.h"

namespace kavrel::host {

InputFile ReadInputFile(const std::string& path, const std::string& what) {
    const std::string cannot = "cannot read " + what + " " + path + ": ";
    // The rules every path of the installation is held to: on Windows they catch the devices by
    // name, before the system opens one.
    std::string why = PathNameProblem(path, os::NativePathStyle());
    if (!why.empty()) return {{}, cannot + why};
    os::PathKind kind = os::KindOf(path);
    if (kind == os::PathKind::Directory) return {{}, cannot + "it is a folder"};
    if (kind == os::PathKind::Other) {
        return {{}, cannot + "it is not a regular file but a device, a pipe or a socket; name the file itself"};
    }
    os::ReadResult read = os::ReadWholeFile(path);
    if (read.error != 0) return {{}, cannot + os::ErrorText(read.error)};
    return {std::move(read.bytes), {}};
}

}  // namespace kavrel::host
