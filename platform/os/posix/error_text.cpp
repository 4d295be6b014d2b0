#include "os/error_text.h"

#include <cstring>

namespace kavrel::os {

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace kavrel::os
