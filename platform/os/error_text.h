// The system's words for an error code that a call of this layer returned.
#pragma once

#include <string>

namespace kavrel::os {

std::string ErrorText(int error);

}  // namespace kavrel::os
