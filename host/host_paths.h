// Path text as the host composes it, for the platform's own style of path.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::host {

enum class PathStyle { Windows, Posix };

// The style of the platform this host was built for.
PathStyle NativePathStyle();

// Windows: "C:\..." or "C:/...", or a UNC name "\\server\share". POSIX: a leading '/'.
bool IsAbsolutePath(std::string_view path, PathStyle style);

// A relative path resolved against the current directory; "\x" on Windows takes the current
// directory's drive. An absolute path comes back as it is.
std::string MakeAbsolute(std::string_view path, std::string_view currentDirectory, PathStyle style);

// directory + separator + name, without doubling a separator the directory already ends in.
std::string JoinPath(std::string_view directory, std::string_view name, PathStyle style);

}  // namespace kavrel::host
