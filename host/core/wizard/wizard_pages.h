// What the wizard asks for, page by page, and what it checks before it lets the user go on.
// Free of windows, so that the rules can be tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings_record.h"
#include "rules/path_text.h"

namespace kavrel::host::wizard {

enum class PageKind { Registration, SingleEntry, WebServer };

struct WizardPage {
    PageKind kind;
    int templateId;               // the library's dialog template
    std::string_view field;       // the setting a single-entry page asks for
    std::string_view title;       // the window's title (the registration page keeps its own)
    std::string_view description; // the text of the description label
};

// In the order they are shown: registration, one page per single value, the web server last.
const std::vector<WizardPage>& WizardPages();

// An edit of the registration page and the setting it fills.
struct RegistrationEntry {
    int controlId;
    std::string_view field;
    std::string_view label;  // as the page shows it, for messages
};
const std::vector<RegistrationEntry>& RegistrationEntries();

// The servers of the web server page, in the order of its radio buttons.
enum class WebServer { Emwacs, Iis, Netscape, Purveyor, WebSite, Other };
int RadioButtonOf(WebServer server);
bool WebServerOfRadioButton(int controlId, WebServer& server);
std::string_view WebServerName(WebServer server);

// How to let the chosen server run kavrelrun.exe for the installed scripts: kavrelrun must be
// started as a CGI program in the installation directory, where KavrelB.pl is.
std::string WebServerHint(WebServer server, std::string_view kavrelrunPath, std::string_view installationDirectory);

// What the user has entered so far.
struct WizardAnswers {
    SettingValues values;  // by setting name
    std::string password;
    std::string confirmation;
    WebServer server = WebServer::Other;
};

struct PageProblem {
    std::string message;
    int controlId;  // where the focus goes so the user can mend it
};

// Every problem of the page's entries; empty when Next may be taken.
std::vector<PageProblem> CheckPage(const WizardPage& page, const WizardAnswers& answers, PathStyle style,
                                   const std::string& currentDirectory);

// The origin that messages name for a value entered on a page.
std::string EntryOrigin(std::string_view label);

}  // namespace kavrel::host::wizard
