// The installation summary: an eighteen-line report of the settings and the installation date.
#pragma once

#include <string>

#include "rules/civil_date.h"
#include "core/install_settings.h"

namespace kavrel {

// The summary with bare LF line ends, as a text-mode write expects (see EncodeTextMode).
// Values are inserted as they stand; the date is written month/day/year without leading zeros.
std::string InstallSummary(const Settings& settings, const CivilDate& date);

}  // namespace kavrel
