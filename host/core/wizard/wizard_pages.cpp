/*
 * Holds the wizard's pages, registration entries and web server texts as fixed tables, and checks
 * the answers one page at a time. A page or entry carries only the name of a setting: CheckPage
 * finds the setting's field and the user's answer by that name and lets CheckSetting judge the
 * value, so the rules for values are not repeated here. The web server functions share one table
 * that ties the enum to its radio button and its name. Nothing the user enters is kept between
 * calls; answers come in as an argument and problems go out with the control to focus.
 */
#include "core/wizard/wizard_pages.h"

#include "core/password_text.h"
#include "core/setting_fields.h"
#include "kavrelsetup_dialog_ids.h"

namespace kavrel::host::wizard {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The pages hold views of string literals; a text put together at run time would need
// an owner that lives as long.
const std::vector<WizardPage>& WizardPages() {
    // The SingleEntry pages share one dialog template and one edit control, so field, title and
    // description are all that tells them apart. Each field must be a name that FindSettingField
    // knows, because CheckPage uses the result without testing it.
    static const std::vector<WizardPage> pages{
        {PageKind::Registration, IDD_REGISTRATION, {}, {}, {}},
        {PageKind::SingleEntry, IDD_SINGLE_ENTRY, "BaseDirectory", "Base Directory",
         "The base folder of this Kavrel site, for example C:\\Kavrel. The installation summary records it."},
        {PageKind::SingleEntry, IDD_SINGLE_ENTRY, "InstallationDirectory", "Installation Directory",
         "The folder from which the web server runs Kavrel's CGI programs, for example C:\\Kavrel\\cgi-bin.\n\n"
         "The product's scripts and the bootstrap script " KAVREL_BOOTSTRAP_NAME " go here, and the web server must start "
         "kavrelrun.exe with this folder as its working directory. It is made if it is missing."},
        {PageKind::SingleEntry, IDD_SINGLE_ENTRY, "RootDirectory", "Kavrel Root Directory",
         "The folder of Kavrel's own files, for example C:\\Kavrel\\data: the configuration kavrel.cfg (an "
         "earlier one is kept as a numbered backup), the webmaster password file and the installation "
         "summary. It is made if it is missing."},
        {PageKind::SingleEntry, IDD_SINGLE_ENTRY, "MailerDirectory", "Mail Utility Directory",
         "The folder that holds blat.exe, the command-line mail utility with which Kavrel sends its mail, "
         "for example C:\\Blat."},
        {PageKind::SingleEntry, IDD_SINGLE_ENTRY, "ImageUrl", "Image URL",
         "The address at which the web server serves Kavrel's images, for example "
         "http://www.example.com/kavrel/images."},
        {PageKind::WebServer, IDD_WEB_SERVER, {}, {},
         "Choose the web server that will run Kavrel.\n\nNext installs Kavrel; at the end you are told how to "
         "set that server up to run kavrelrun.exe for the installed scripts."},
    };
    return pages;
}

const std::vector<RegistrationEntry>& RegistrationEntries() {
    // The order here is also the order in which CheckPage reports problems, so it decides which
    // one comes first.
    static const std::vector<RegistrationEntry> entries{
        {IDC_USER_NAME, "UserName", "Name"},
        {IDC_COMPANY, "Company", "Company"},
        {IDC_PHONE, "Phone", "Phone Number"},
        {IDC_CONTACT_EMAIL, "ContactEmail", "Contact Email"},
        {IDC_ADMIN_EMAIL, "AdminEmail", "Administrator Email"},
        {IDC_SMTP_SERVER, "SmtpServer", "SMTP Server Address"},
    };
    return entries;
}

namespace {

struct ServerFacts {
    WebServer server;
    int radioButton;
    std::string_view name;
};

// Other has to stay the sixth row, because FactsOf falls back to index 5. A server inserted above
// it moves Other to index 6, and that number must change too.
constexpr ServerFacts kServers[] = {
    {WebServer::Emwacs, IDC_SERVER_EMWACS, "EMWACs HTTP Server"},
    {WebServer::Iis, IDC_SERVER_IIS, "Microsoft Internet Information Server"},
    {WebServer::Netscape, IDC_SERVER_NETSCAPE, "Netscape Communications server"},
    {WebServer::Purveyor, IDC_SERVER_PURVEYOR, "Process Software Purveyor"},
    {WebServer::WebSite, IDC_SERVER_WEBSITE, "O'Reilly & Associates WebSite"},
    {WebServer::Other, IDC_SERVER_OTHER, "another web server"},
};

const ServerFacts& FactsOf(WebServer server) {
    for (const ServerFacts& facts : kServers) {
        if (facts.server == server) return facts;
    }
    // Reached only for a value without a row, such as a number cast to the enum; it is then
    // treated as Other.
    return kServers[5];
}

}  // namespace

int RadioButtonOf(WebServer server) { return FactsOf(server).radioButton; }

// When no row has this button the result is false and server keeps the value it had.
bool WebServerOfRadioButton(int controlId, WebServer& server) {
    for (const ServerFacts& facts : kServers) {
        if (facts.radioButton == controlId) {
            server = facts.server;
            return true;
        }
    }
    return false;
}

std::string_view WebServerName(WebServer server) { return FactsOf(server).name; }

std::string WebServerHint(WebServer server, std::string_view kavrelrunPath, std::string_view installationDirectory) {
    std::string run(kavrelrunPath);
    std::string folder(installationDirectory);
    // The bootstrap name is a macro that is joined to the literals beside it at compile time. With
    // C:\K\kavrelrun.exe and C:\K\cgi-bin the text starts "Copy C:\K\kavrelrun.exe into
    // C:\K\cgi-bin, where", and five of the cases go on from there.
    std::string copy = "Copy " + run + " into " + folder + ", where " KAVREL_BOOTSTRAP_NAME " is, ";
    switch (server) {
        case WebServer::Emwacs:
            return copy + "and make that folder the server's CGI folder (the \"Scripts\" mapping of the EMWACs "
                          "HTTP Server's control panel): it runs the .exe files there as CGI programs in that "
                          "folder. Request /scripts/kavrelrun.exe.";
        case WebServer::Iis:
            return copy + "add a virtual directory (for example /kavrel) for that folder in the Internet Service "
                          "Manager and give it the Execute permission. IIS starts kavrelrun.exe as a CGI program "
                          "in that folder; request /kavrel/kavrelrun.exe.";
        case WebServer::Netscape:
            return copy + "and in the Server Manager register that folder as a CGI directory (Programs, CGI "
                          "Directory) under a URL prefix such as /kavrel; request /kavrel/kavrelrun.exe.";
        case WebServer::Purveyor:
            return copy + "and in Purveyor's Server Manager map a URL path such as /kavrel to that folder as an "
                          "executable (CGI) path; request /kavrel/kavrelrun.exe.";
        case WebServer::WebSite:
            return copy + "and in WebSite's Server Admin, Mapping, Standard CGI, map a URL path such as /kavrel/ "
                          "to that folder; request /kavrel/kavrelrun.exe.";
        case WebServer::Other:
            // Leaves the switch for the general advice below, which does not use the prepared
            // opening.
            break;
    }
    return "Set " + run + " up as a CGI program that the web server starts with " + folder +
           " (where " KAVREL_BOOTSTRAP_NAME " is) as its working directory, for example by copying it into that folder and "
           "letting the server run the .exe programs there.";
}

std::string EntryOrigin(std::string_view label) { return "the entry \"" + std::string(label) + "\""; }

std::vector<PageProblem> CheckPage(const WizardPage& page, const WizardAnswers& answers, PathStyle style,
                                   const std::string& currentDirectory) {
    std::vector<PageProblem> problems;
    auto check = [&](std::string_view name, int controlId) {
        const SettingField& field = *FindSettingField(name);
        auto it = answers.values.find(std::string(name));
        // An entry with no stored answer is checked as a default SettingValue, so CheckSetting
        // decides whether the setting may be left out.
        SettingValue given = it == answers.values.end() ? SettingValue{} : it->second;
        CheckedSetting checked = CheckSetting(field, given, style, currentDirectory);
        if (!checked.error.empty()) problems.push_back({checked.error, controlId});
    };
    switch (page.kind) {
        case PageKind::Registration: {
            for (const RegistrationEntry& entry : RegistrationEntries()) check(entry.field, entry.controlId);
            PasswordText password = PasswordFromText(answers.password);
            // A password that PasswordFromText hands back changed is refused too; otherwise the
            // one in use would differ from the one typed.
            if (!password.error.empty() || password.password != answers.password) {
                problems.push_back({"The webmaster password: " +
                                        (password.error.empty() ? std::string("it ends in a line break") : password.error),
                                    IDC_PASSWORD});
            } else if (answers.password != answers.confirmation) {
                // Compared only once the password itself is acceptable, so a bad password gives
                // one problem and not a second about the confirmation.
                problems.push_back({"The two passwords differ: type the same password in both entries.",
                                    IDC_CONFIRM_PASSWORD});
            }
            break;
        }
        case PageKind::SingleEntry: check(page.field, IDC_ENTRY); break;
        // There is no text to check: the answer is one of the enum's values and starts as Other.
        case PageKind::WebServer: break;
    }
    return problems;
}

}  // namespace kavrel::host::wizard
