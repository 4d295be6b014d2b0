// One spelling for each file name, to tell whether two paths name one file by their text.
#pragma once

#include <string>

#include "rules/path_text.h"

namespace kavrel::host {

// Two spellings of one file: Windows file names ignore case and either slash; on both, a
// doubled or trailing separator changes nothing.
inline std::string FileKey(const std::string& path, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string key;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (style == PathStyle::Windows) {
            if (c == '/') c = '\\';
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // A UNC name's leading pair of separators is part of it.
        bool leadingPair = style == PathStyle::Windows && i == 1 && key == "\\";
        if (c == separator && !key.empty() && key.back() == separator && !leadingPair) continue;
        key.push_back(c);
    }
    while (key.size() > 1 && key.back() == separator && !(key.size() == 3 && key[1] == ':')) key.pop_back();
    return key;
}

}  // namespace kavrel::host
