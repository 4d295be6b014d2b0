/*
 * Rewrites path separators, in place or in a copy, and cuts a drive off the front of a path
 * without copying it.
 */
#include "core/path_rules.h"

#include <algorithm>

namespace kavrel {

void NormalizeSlashes(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) {
        if (*text == '\\') *text = '/';
    }
}

void NormalizeSlashes(char* text, std::size_t width) {
    if (text == nullptr) return;
    // The end is tested before the character is read, so a full field without a NUL stops at its
    // width.
    for (char* end = text + width; text != end && *text != '\0'; ++text) {
        if (*text == '\\') *text = '/';
    }
}

std::string NormalizeSlashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string_view DriveStrip(std::string_view path) {
    auto isAsciiLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // "C:" alone gives an empty view. The result points into the caller's text, which must outlive
    // it.
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

}  // namespace kavrel
