#include "header_value.h"

namespace kavrel::mail {

bool IsSafeHeaderValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace kavrel::mail
