/*
 * Composes paths purely as text, without asking the file system or resolving "." and ".."; the
 * caller passes the style, so Windows rules also work in a POSIX build.
 */
#include "host_paths.h"

namespace kavrel::host {
namespace {

bool IsSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

}  // namespace

PathStyle NativePathStyle() {
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

bool IsAbsolutePath(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
    // A drive alone is not enough: "C:x" has no separator after the colon and counts as relative.
    if (HasDrive(path)) return path.size() >= 3 && IsSeparator(path[2], style);
    return path.size() >= 2 && IsSeparator(path[0], style) && IsSeparator(path[1], style);
}

std::string MakeAbsolute(std::string_view path, std::string_view currentDirectory, PathStyle style) {
    if (IsAbsolutePath(path, style)) return std::string(path);
    // Two leading separators were returned above as absolute, so one is left here: "\x" against
    // "D:\work" gives "D:\x".
    if (style == PathStyle::Windows && !path.empty() && IsSeparator(path[0], style) && HasDrive(currentDirectory)) {
        return std::string(currentDirectory.substr(0, 2)) + std::string(path);
    }
    return JoinPath(currentDirectory, path, style);
}

std::string JoinPath(std::string_view directory, std::string_view name, PathStyle style) {
    std::string joined(directory);
    // An empty directory gets no separator, which would turn the relative name "x" into the rooted
    // "/x".
    if (!joined.empty() && !IsSeparator(joined.back(), style)) joined.push_back(style == PathStyle::Windows ? '\\' : '/');
    joined.append(name);
    return joined;
}

}  // namespace kavrel::host
