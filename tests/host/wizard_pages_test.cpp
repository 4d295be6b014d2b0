// The wizard's pages and the checks that keep the user on a page, without windows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kavrelsetup_dialog_ids.h"
#include "core/wizard/wizard_pages.h"

namespace kavrel::host::wizard {
namespace {

TEST(WizardPages, RegistrationThenOneSingleEntryPagePerValueThenTheWebServer) {
    const std::vector<WizardPage>& pages = WizardPages();
    ASSERT_EQ(pages.size(), 7u);
    EXPECT_EQ(pages.front().templateId, IDD_REGISTRATION);
    EXPECT_EQ(pages.back().templateId, IDD_WEB_SERVER);
    const char* fields[] = {"BaseDirectory", "InstallationDirectory", "RootDirectory", "MailerDirectory", "ImageUrl"};
    std::set<std::string_view> titles;
    for (std::size_t i = 0; i < 5; ++i) {
        const WizardPage& page = pages[i + 1];
        EXPECT_EQ(page.templateId, IDD_SINGLE_ENTRY);
        EXPECT_EQ(page.field, fields[i]);
        EXPECT_FALSE(page.description.empty()) << page.field;
        EXPECT_TRUE(titles.insert(page.title).second) << "titles tell the pages apart: " << page.title;
        EXPECT_NE(page.title, "Dlg Title");
    }
}

WizardAnswers GoodRegistration() {
    WizardAnswers answers;
    answers.values["UserName"] = {"Ann Smith", EntryOrigin("Name")};
    answers.password = answers.confirmation = "secret";
    return answers;
}

TEST(WizardPages, RegistrationPageProblems) {
    struct Case {
        const char* what;
        void (*spoil)(WizardAnswers&);
        const char* message;
        int controlId;
    };
    const Case cases[] = {
        {"passwords differ", [](WizardAnswers& a) { a.confirmation = "secreT"; }, "The two passwords differ",
         IDC_CONFIRM_PASSWORD},
        {"no password", [](WizardAnswers& a) { a.password = a.confirmation = ""; }, "the password is empty",
         IDC_PASSWORD},
        {"name too long", [](WizardAnswers& a) { a.values["UserName"].value = std::string(100, 'n'); },
         "UserName (the entry \"Name\") is 100 bytes long; the field is 100 bytes wide and holds at most 99",
         IDC_USER_NAME},
        {"phone too long", [](WizardAnswers& a) { a.values["Phone"] = {std::string(50, '9'), EntryOrigin("Phone Number")}; },
         "the field is 50 bytes wide", IDC_PHONE},
        {"control character", [](WizardAnswers& a) { a.values["Company"] = {"A\tB", EntryOrigin("Company")}; },
         "holds a control character", IDC_COMPANY},
    };
    const WizardPage& registration = WizardPages().front();
    EXPECT_TRUE(CheckPage(registration, GoodRegistration(), PathStyle::Windows, "C:\\").empty());
    for (const Case& c : cases) {
        WizardAnswers answers = GoodRegistration();
        c.spoil(answers);
        std::vector<PageProblem> problems = CheckPage(registration, answers, PathStyle::Windows, "C:\\");
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << c.what << ": " << problems[0].message;
        EXPECT_EQ(problems[0].controlId, c.controlId) << c.what;
    }
    WizardAnswers longest = GoodRegistration();
    longest.values["UserName"].value = std::string(99, 'n');
    EXPECT_TRUE(CheckPage(registration, longest, PathStyle::Windows, "C:\\").empty()) << "99 bytes fit";
}

TEST(WizardPages, SingleEntryPageProblems) {
    auto page = [](std::string_view field) {
        for (const WizardPage& p : WizardPages()) {
            if (p.field == field) return p;
        }
        return WizardPage{};
    };
    struct Case {
        std::string_view field;
        std::string value;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"InstallationDirectory", "", "InstallationDirectory is required"},
        {"RootDirectory", "", "RootDirectory is required"},
        {"BaseDirectory", "", ""},
        {"InstallationDirectory", "cgi-bin", ""},  // made absolute
        {"InstallationDirectory", std::string(250, 'd'), "as the absolute path C:\\work\\ddd"},
        {"RootDirectory", "C:\\it's", "single quote"},
        {"InstallationDirectory", "NUL", "C:\\work\\NUL: the name \"NUL\" is a Windows device name"},
        {"RootDirectory", "C:\\k2 ", "ends in a blank"},
        {"ImageUrl", std::string(149, 'h'), ""},
        {"ImageUrl", std::string(150, 'h'), "is 150 bytes long; the field is 150 bytes wide and holds at most 149"},
    };
    for (const Case& c : cases) {
        WizardAnswers answers;
        if (!c.value.empty()) answers.values[std::string(c.field)] = {c.value, EntryOrigin(c.field)};
        std::vector<PageProblem> problems = CheckPage(page(c.field), answers, PathStyle::Windows, "C:\\work");
        if (*c.message == '\0') {
            EXPECT_TRUE(problems.empty()) << c.field << " " << c.value.size() << ": " << problems[0].message;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u) << c.field;
        EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << problems[0].message;
        EXPECT_EQ(problems[0].controlId, IDC_ENTRY);
    }
}

TEST(WizardPages, EachServerHasItsRadioButtonAndItsOwnHint) {
    const WebServer servers[] = {WebServer::Emwacs,   WebServer::Iis,     WebServer::Netscape,
                                 WebServer::Purveyor, WebServer::WebSite, WebServer::Other};
    std::set<std::string> hints;
    int radio = IDC_SERVER_EMWACS;
    for (WebServer server : servers) {
        EXPECT_EQ(RadioButtonOf(server), radio);
        WebServer back = WebServer::Other;
        ASSERT_TRUE(WebServerOfRadioButton(radio, back));
        EXPECT_EQ(back, server);
        std::string hint = WebServerHint(server, "C:\\Kavrel\\kavrelrun.exe", "D:\\www\\cgi-bin");
        EXPECT_NE(hint.find("C:\\Kavrel\\kavrelrun.exe"), std::string::npos) << hint;
        EXPECT_NE(hint.find("D:\\www\\cgi-bin"), std::string::npos) << hint;
        EXPECT_TRUE(hints.insert(hint).second) << hint;
        ++radio;
    }
    WebServer unchanged = WebServer::Iis;
    EXPECT_FALSE(WebServerOfRadioButton(IDC_NEXT, unchanged));
    EXPECT_EQ(unchanged, WebServer::Iis);
}

}  // namespace
}  // namespace kavrel::host::wizard
