// The two rules applied to every Windows path the library writes into Perl code, which
// expects forward slashes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel {

// Every backslash becomes a forward slash, in place, up to the terminator. Null is accepted.
void NormalizeSlashes(char* text);
// The same within a field of `width` bytes that may fill it without a terminator: nothing at or
// past text[width] is read or written.
void NormalizeSlashes(char* text, std::size_t width);
std::string NormalizeSlashes(std::string_view text);

// Drops a leading drive ("C:") so that C:/www/main.pl becomes /www/main.pl. Only an ASCII
// letter followed by a colon is a drive: any other path is returned whole.
std::string_view DriveStrip(std::string_view path);

}  // namespace kavrel
