// Windows text-mode file conventions, applied to bytes so that every platform reads and writes
// the product's files the same way.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// As a text-mode read delivers a file: CR LF becomes LF, a lone CR stays, Ctrl-Z ends the data.
std::string DecodeTextMode(std::string_view fileBytes);

// As a text-mode write stores data: every LF is stored as CR LF; nothing else changes.
std::string EncodeTextMode(std::string_view text);

}  // namespace kavrel
