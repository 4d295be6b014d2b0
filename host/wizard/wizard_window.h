// The wizard's windows: the library's own dialog templates, shown one after the other from its
// module with DialogBoxParam. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/wizard/wizard_pages.h"

namespace kavrel::host::wizard {

enum class WizardEnd {
    Finished,   // Next on the last page, and the final check passed
    Cancelled,  // Cancel, Escape or the close box on any page
    Failed,     // a page could not be shown
};

struct WizardRun {
    WizardEnd end = WizardEnd::Failed;
    std::string error;  // when Failed
};

// Called on Next of the last page with everything entered; problems keep the user on the page.
using FinishCheck = std::function<std::vector<std::string>(const WizardAnswers&)>;

// Shows the pages of WizardPages() from the templates of module, starting with answers as
// they are, and leaves in answers what was entered.
WizardRun RunWizard(HMODULE module, WizardAnswers& answers, const FinishCheck& finishCheck);

// A message box of the wizard's own (owner may be null).
void ShowMessage(HWND owner, const std::string& text, UINT icon);

}  // namespace kavrel::host::wizard
