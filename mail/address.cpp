#include "address.h"

namespace kavrel::mail {

namespace {

bool IsForbidden(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    for (char special : std::string_view(",<>\"();:\\[]")) {
        if (c == static_cast<unsigned char>(special)) return true;
    }
    return false;
}

}  // namespace

bool IsSingleAddress(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    for (char c : address) {
        if (IsForbidden(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace kavrel::mail
