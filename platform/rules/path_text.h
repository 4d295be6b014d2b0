// Path text as the parts compose it, for either platform's style of path: the style is data, so
// both platforms' rules are tested on each.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

enum class PathStyle { Windows, Posix };

// Windows: "C:\..." or "C:/...", or a UNC name "\\server\share". POSIX: a leading '/'.
bool IsAbsolutePath(std::string_view path, PathStyle style);

// A relative path resolved against the current directory; "\x" on Windows takes the current
// directory's drive, or its share "\\server\share". An absolute path comes back as it is.
std::string MakeAbsolute(std::string_view path, std::string_view currentDirectory, PathStyle style);

// directory + separator + name, without doubling a separator the directory already ends in.
std::string JoinPath(std::string_view directory, std::string_view name, PathStyle style);

// The last part of path, after its last separator (all of it when it has none).
std::string FileNameOf(std::string_view path, PathStyle style);

// The folder holding path, without a trailing separator (but "C:\" and "/" keep theirs); empty
// for a root, a bare name, or on Windows a drive root or a share "\\server\share".
std::string ParentOf(std::string_view path, PathStyle style);

}  // namespace kavrel
