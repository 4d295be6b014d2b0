// File services of the operating system, as narrow as the library needs them.
// Paths are 8-bit strings in the system's code page; errors are the platform's own codes
// (GetLastError on Windows, errno on POSIX), 0 meaning success.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::os {

struct ReadResult {
    int error = 0;      // 0 when the whole file was read
    std::string bytes;
};

// The whole file, as bytes. Other processes may read and write it meanwhile.
ReadResult ReadWholeFile(const std::string& path);

// Replaces (or creates) path with exactly these bytes. The new content is written beside the
// file and moved over it only when complete, so readers see the old content or the new, and a
// failure leaves the old file as it was and no temporary file behind. Returns 0 or an error.
int ReplaceFileContent(const std::string& path, std::string_view bytes);

enum class CopyOutcome {
    Copied,
    SourceMissing,  // nothing to copy
    TargetExists,   // the target name is taken; it was not touched
    Failed,         // any other failure; no partial target is left
};

// Copies source to target, refusing to overwrite an existing target.
CopyOutcome CopyFileNoOverwrite(const std::string& source, const std::string& target);

}  // namespace kavrel::os
