// The installation itself: the library's exports called in order, one line per step, and
// everything put back when a step fails.
#pragma once

#include <ostream>
#include <string>

#include "install_plan.h"
#include "kavrelsetup_binding.h"

namespace kavrel::host {

enum class InstallOutcome {
    Installed,
    Refused,             // nothing was written
    RolledBack,          // a step failed; everything is as it was before
    RollbackIncomplete,  // a step failed, and some of it could not be undone
};

// The plan must have passed CheckPlan and CheckDisk. record is the host's: the library
// rewrites its RootDirectory in place.
InstallOutcome Install(const InstallPlan& plan, InstallSettings& record, const std::string& password,
                       const SetupExports& setup, std::ostream& out, std::ostream& err);

}  // namespace kavrel::host
