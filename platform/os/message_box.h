// The one message the library shows a user.
#pragma once

#include <string>

namespace kavrel::os {

// A modal warning with a single OK button and no owner window. Returns the button pressed
// (1 for OK), or 0 when the warning could not be shown.
int ShowWarning(const std::string& caption, const std::string& text);

}  // namespace kavrel::os
