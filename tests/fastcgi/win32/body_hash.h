// The hash by which the stand-in interpreter tells a test what body it got (FNV-1a, 64 bits),
// so that a body of many megabytes need not come back whole.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrel::fastcgi::test {

inline constexpr std::uint64_t kBodyHashStart = 14695981039346656037ull;

inline std::uint64_t HashOn(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

}  // namespace kavrel::fastcgi::test
