#include "core/hex_text.h"

#include <cstring>

namespace kavrel::host {
namespace {

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(kHexDigits[c >> 4]);
        hex.push_back(kHexDigits[c & 15]);
    }
    return hex.empty() ? "-" : hex;
}

bool Unhex(const std::string& hex, std::string& bytes) {
    bytes.clear();
    if (hex == "-") return true;
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const char* high = std::strchr(kHexDigits, hex[i]);
        const char* low = std::strchr(kHexDigits, hex[i + 1]);
        if (high == nullptr || low == nullptr || *high == 0 || *low == 0) return false;
        bytes.push_back(static_cast<char>((high - kHexDigits) * 16 + (low - kHexDigits)));
    }
    return true;
}

}  // namespace kavrel::host
