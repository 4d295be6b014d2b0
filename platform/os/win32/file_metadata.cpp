#include "os/file_metadata.h"

#include <windows.h>

#include "os/fault_injection.h"

namespace kavrel::os {

// Windows files keep their access lists when their content is replaced in place, and the
// installation makes no links, so there is nothing beyond the bytes to put back.
std::optional<FileMetadata> MetadataOf(const std::string& path) {
    if (InjectedFailure(OsCall::Stat) != 0) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FileMetadata metadata;
    metadata.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                  data.ftLastWriteTime.dwLowDateTime);
    return metadata;
}

int RestoreMetadata(const std::string&, const FileMetadata&) { return 0; }

int MakeLink(const std::string&, const std::string&) { return ERROR_NOT_SUPPORTED; }

}  // namespace kavrel::os
