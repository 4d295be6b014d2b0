#include "rules/path_text.h"

namespace kavrel {
namespace {

bool IsSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

// The length of "\\server\share" at the start of path; 0 when path does not start with a share.
std::size_t ShareRootLength(std::string_view path, PathStyle style) {
    if (path.size() < 3 || !IsSeparator(path[0], style) || !IsSeparator(path[1], style)) return 0;
    std::size_t server = 2;
    while (server < path.size() && !IsSeparator(path[server], style)) ++server;
    if (server == 2 || server + 1 >= path.size()) return 0;
    std::size_t share = server + 1;
    while (share < path.size() && !IsSeparator(path[share], style)) ++share;
    return share == server + 1 ? 0 : share;
}

}  // namespace

bool IsAbsolutePath(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
    if (HasDrive(path)) return path.size() >= 3 && IsSeparator(path[2], style);
    return path.size() >= 2 && IsSeparator(path[0], style) && IsSeparator(path[1], style);
}

std::string MakeAbsolute(std::string_view path, std::string_view currentDirectory, PathStyle style) {
    if (IsAbsolutePath(path, style)) return std::string(path);
    if (style == PathStyle::Windows && !path.empty() && IsSeparator(path[0], style)) {
        // The root of the current directory: its drive, or the share a program started from one
        // has as its current directory.
        if (HasDrive(currentDirectory)) return std::string(currentDirectory.substr(0, 2)) + std::string(path);
        if (std::size_t share = ShareRootLength(currentDirectory, style); share != 0) {
            return std::string(currentDirectory.substr(0, share)) + std::string(path);
        }
    }
    return JoinPath(currentDirectory, path, style);
}

std::string JoinPath(std::string_view directory, std::string_view name, PathStyle style) {
    std::string joined(directory);
    if (!joined.empty() && !IsSeparator(joined.back(), style)) joined.push_back(style == PathStyle::Windows ? '\\' : '/');
    joined.append(name);
    return joined;
}

std::string FileNameOf(std::string_view path, PathStyle style) {
    std::string_view::size_type cut = path.find_last_of(style == PathStyle::Windows ? "\\/" : "/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ParentOf(std::string_view path, PathStyle style) {
    std::string trimmed(path);
    while (trimmed.size() > 1 && IsSeparator(trimmed.back(), style)) trimmed.pop_back();
    if (style == PathStyle::Posix) {
        std::size_t slash = trimmed.find_last_of('/');
        if (slash == std::string::npos) return {};
        if (slash == 0) return trimmed.size() > 1 ? "/" : std::string{};
        return trimmed.substr(0, slash);
    }
    std::size_t slash = trimmed.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    // "C:\x" has the parent "C:\"; a drive root or "\\server\share" has none.
    if (slash == 2 && HasDrive(trimmed)) return trimmed.size() > 3 ? trimmed.substr(0, 3) : std::string{};
    // "\x" hangs from the current drive's root, and "\\server" is not a folder: no parent for either.
    if (slash == 0 || (slash == 1 && IsSeparator(trimmed[0], style))) return {};
    std::string parent = trimmed.substr(0, slash);
    if (parent.size() >= 2 && IsSeparator(parent[0], style) && IsSeparator(parent[1], style) &&
        parent.find_first_of("\\/", 2) == std::string::npos) {
        return {};
    }
    return parent;
}

}  // namespace kavrel
