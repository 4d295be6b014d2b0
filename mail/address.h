// Mail addresses as the command line gives them: one bare address, local@domain.
#pragma once

#include <string_view>

namespace kavrel::mail {

// True for exactly one bare address: a local part and a domain around a single '@', with none of
// the characters that would make it a list, a display form or a second SMTP command (blanks,
// control characters, commas, angle brackets, quotes, parentheses, ';', ':', '\', '[', ']').
bool IsSingleAddress(std::string_view address);

}  // namespace kavrel::mail
