// kavrel-install's interactive mode: the settings asked for on the library's own pages, then
// the same installation as from a settings file.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/install_plan.h"
#include "core/settings_record.h"

namespace kavrel::host::wizard {

struct WizardRequest {
    SettingValues initial;             // what the pages show at first (settings file and options)
    std::string productDirectory;      // absolute
    std::optional<MailRequest> mail;
    std::string settingsOutput;        // where the settings used are written afterwards; may be empty
    std::string webReader;             // the web server's account, which may read the password
    std::string fileListOutput;        // where the list of what was placed is written; may be empty
};

// Returns kavrel-install's exit status; out and err get the lines the command line prints.
int RunWizardInstallation(const WizardRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kavrel::host::wizard
