// From a filled record and a product folder to a plan that has passed every check made before
// anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install_plan.h"

namespace kavrel::host {

struct PreparedInstall {
    InstallPlan plan;
    std::vector<std::string> problems;  // empty when the plan may be carried out
};

// productDirectory must be absolute.
PreparedInstall PrepareInstall(const InstallSettings& record, const std::string& productDirectory,
                               const std::optional<MailRequest>& mail);

}  // namespace kavrel::host
