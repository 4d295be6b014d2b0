#include "text_mode.h"

namespace kavrel {

std::string DecodeTextMode(std::string_view fileBytes) {
    fileBytes = fileBytes.substr(0, fileBytes.find('\x1A'));
    std::string text;
    text.reserve(fileBytes.size());
    std::size_t start = 0;
    for (std::size_t cr; (cr = fileBytes.find('\r', start)) != std::string_view::npos; start = cr + 1) {
        bool pairedWithLf = cr + 1 < fileBytes.size() && fileBytes[cr + 1] == '\n';
        text.append(fileBytes.substr(start, pairedWithLf ? cr - start : cr + 1 - start));
    }
    text.append(fileBytes.substr(start));
    return text;
}

std::string EncodeTextMode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        bytes.append(text.substr(start, lf - start));
        bytes.append("\r\n");
    }
    bytes.append(text.substr(start));
    return bytes;
}

}  // namespace kavrel
