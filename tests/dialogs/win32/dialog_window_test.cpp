// The templates shown as an installer host shows them: loaded from kavrelsetup.dll's module with
// CreateDialogParam, driven through the dialog manager (IsDialogMessage), on a live display.
// Run by run-on-desktop.sh inside a Wine desktop of its own; pass --pictures=DIR to save a PNG
// source (BMP) of every page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kavrelsetup_dialog_ids.h"
#include "support/setup_library.h"
#include "support/win32/window_picture.h"

namespace kavrel::test {
namespace {

std::string g_pictureDir;

struct Page {
    int id;
    const char* name;
    // The -1 entries are controls without an id of their own: Id() sign-extends their 16-bit value
    // 0xFFFF to -1, so the lists compare directly.
    std::vector<int> controls;    // creation order
    // Holds tab stops only. The web-server list names three buttons and none of that page's six
    // radio buttons.
    std::vector<int> tabOrder;    // as the dialog manager walks it from the start
    std::set<int> passwordEdits;  // ES_PASSWORD
    // The Enter test puts the focus here first: a focused push button would answer Enter with its
    // own command, and the page's default would go untested.
    int notAButton;               // a control that takes the focus and is no push button
};

// The order matters: the page-specific suites below pick their page by index, 0 for registration,
// 1 for single-entry and 2 for web-server.
const Page kPages[] = {
    {IDD_REGISTRATION, "registration",
     {-1, IDC_USER_NAME, -1, IDC_COMPANY, -1, IDC_PHONE, -1, IDC_CONTACT_EMAIL, -1, IDC_ADMIN_EMAIL, -1,
      IDC_SMTP_SERVER, -1, IDC_PASSWORD, -1, IDC_CONFIRM_PASSWORD, IDC_BACK, IDC_NEXT, IDC_CANCEL, IDC_PICTURE,
      IDC_SEPARATOR},
     {IDC_USER_NAME, IDC_COMPANY, IDC_PHONE, IDC_CONTACT_EMAIL, IDC_ADMIN_EMAIL, IDC_SMTP_SERVER, IDC_PASSWORD,
      IDC_CONFIRM_PASSWORD, IDC_BACK, IDC_NEXT, IDC_CANCEL},
     {IDC_PASSWORD, IDC_CONFIRM_PASSWORD},
     IDC_USER_NAME},
    {IDD_SINGLE_ENTRY, "single-entry",
     {IDC_NEXT, IDC_CANCEL, IDC_BACK, IDC_PICTURE, IDC_SEPARATOR, IDC_ENTRY, IDC_DESCRIPTION},
     {IDC_NEXT, IDC_CANCEL, IDC_BACK, IDC_ENTRY},
     {},
     IDC_ENTRY},
    {IDD_WEB_SERVER, "web-server",
     {IDC_DESCRIPTION, IDC_SERVER_EMWACS, IDC_SERVER_IIS, IDC_SERVER_NETSCAPE, IDC_SERVER_PURVEYOR,
      IDC_SERVER_WEBSITE, IDC_SERVER_OTHER, IDC_BACK, IDC_NEXT, IDC_CANCEL, IDC_PICTURE, IDC_SEPARATOR},
     {IDC_BACK, IDC_NEXT, IDC_CANCEL},
     {},
     IDC_SERVER_IIS},
};

// Test names and failure messages show a page by its name.
void PrintTo(const Page& page, std::ostream* out) { *out << page.name << " (" << page.id << ")"; }

constexpr int kRadios[] = {IDC_SERVER_EMWACS, IDC_SERVER_IIS,      IDC_SERVER_NETSCAPE,
                           IDC_SERVER_PURVEYOR, IDC_SERVER_WEBSITE, IDC_SERVER_OTHER};

// Commands the page sent to its host, newest last.
std::vector<int> g_commands;

// TRUE for WM_INITDIALOG lets the dialog manager give the focus to the first tab stop, which
// ShownAsStored checks. Clicks are recorded by control id alone, and other notifications are left
// unhandled.
INT_PTR CALLBACK HostDialogProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        g_commands.push_back(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// GetModuleHandleA only finds a module that is already loaded, so Library() has to run first;
// otherwise the handle could be null and SetUp would stop there.
HMODULE SetupModule() {
    Library();  // loads kavrelsetup.dll from the program's folder, as a host does
    return ::GetModuleHandleA(KAVREL_SETUP_LIBRARY_NAME);
}

// DestroyWindow works only on the thread that created the window, so a page must stay on its
// test's thread. unique_ptr does not call this for null, which covers a failed creation.
struct WindowDestroyer {
    void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// Hands every queued message to the dialog manager as a host's message loop does.
void Pump(HWND dialog) {
    // An empty queue does not mean the work is over, because more messages can be posted a moment
    // later. Five rounds with a 10 ms sleep each give them time to arrive, and make a call last
    // about 50 ms or more.
    for (int round = 0; round < 5; ++round) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!::IsDialogMessageW(dialog, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        ::Sleep(10);
    }
}

// A keystroke as the dialog manager receives it from the message loop.
void Key(HWND dialog, UINT message, WPARAM key, LPARAM flags = 1) {
    MSG msg{};
    // The key goes to the focused control, as a real keystroke would; the dialog takes its place
    // when this thread has no focus.
    msg.hwnd = ::GetFocus() != nullptr ? ::GetFocus() : dialog;
    msg.message = message;
    msg.wParam = key;
    msg.lParam = flags;
    msg.time = ::GetTickCount();
    if (!::IsDialogMessageW(dialog, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    Pump(dialog);
}

// Alt together with a character, as WM_SYSCHAR with the context bit set.
void AltKey(HWND dialog, wchar_t character) { Key(dialog, WM_SYSCHAR, character, 1 | (1 << 29)); }

std::wstring Text(HWND window) {
    wchar_t buffer[256];
    int length = ::GetWindowTextW(window, buffer, 256);
    return std::wstring(buffer, length);
}

// The character after a single ampersand, upper-cased; 0 when there is none.
wchar_t AccessKey(const std::wstring& text) {
    // Stopping one short of the end keeps text[i + 1] in range; an empty text or a lone final
    // ampersand yields 0. For "&O'Reilly && Associates Website" the result is 'O'.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&') continue;
        // A doubled ampersand is a literal one. Both characters are skipped, or the second would
        // be taken for a prefix: "A&&B" must give 0, not 'B'.
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return static_cast<wchar_t>(std::towupper(text[i + 1]));
    }
    return 0;
}

std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

int Id(HWND control) { return static_cast<short>(::GetDlgCtrlID(control)); }

bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

class ShownPage : public ::testing::TestWithParam<Page> {
protected:
    // Shows the page afresh for each test. A failed ASSERT here keeps the test body from running,
    // so the tests use dialog() without checking it.
    void SetUp() override {
        HMODULE module = SetupModule();
        ASSERT_NE(module, nullptr);
        dialog_.reset(::CreateDialogParamW(module, MAKEINTRESOURCEW(GetParam().id), nullptr, HostDialogProc, 0));
        ASSERT_NE(dialog_, nullptr) << "CreateDialogParam failed: " << ::GetLastError();
        ::SetForegroundWindow(dialog());
        Pump(dialog());
        // g_commands outlives a test. Clearing it after the pump drops both what an earlier page
        // left and anything sent while this one was being created.
        g_commands.clear();
    }

    HWND dialog() const { return dialog_.get(); }
    HWND item(int id) const { return ::GetDlgItem(dialog(), id); }

private:
    UniqueWindow dialog_;
};

TEST_P(ShownPage, ControlsInOrderAllVisibleAndEnabled) {
    std::vector<int> ids;
    for (HWND child : Children(dialog())) {
        ids.push_back(Id(child));
        EXPECT_TRUE(::IsWindowVisible(child)) << Id(child);
        EXPECT_TRUE(::IsWindowEnabled(child)) << Id(child);
    }
    EXPECT_EQ(ids, GetParam().controls);
    EXPECT_TRUE(::IsWindowVisible(dialog())) << "the template itself asks to be shown";
}

TEST_P(ShownPage, EntriesAndDescriptionsStartEmpty) {
    for (HWND child : Children(dialog())) {
        wchar_t cls[16];
        ::GetClassNameW(child, cls, 16);
        if (std::wstring(cls) == L"Edit" || Id(child) == IDC_DESCRIPTION || Id(child) == IDC_SEPARATOR) {
            EXPECT_EQ(::GetWindowTextLengthW(child), 0) << Id(child);
        }
    }
}

TEST_P(ShownPage, NextIsTheDefaultAndEnterGivesIt) {
    LRESULT defId = ::SendMessageW(dialog(), DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(defId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defId), IDC_NEXT);

    ::SetFocus(item(GetParam().notAButton));
    Key(dialog(), WM_KEYDOWN, VK_RETURN);
    ASSERT_FALSE(g_commands.empty());
    EXPECT_EQ(g_commands.back(), IDC_NEXT);
}

TEST_P(ShownPage, TabOrder) {
    std::vector<int> order;
    HWND first = ::GetNextDlgTabItem(dialog(), nullptr, FALSE);
    // The walk wraps round, so it ends on coming back to first. The cap of 30, well above the
    // longest expected order of 11, stops a walk that loops without meeting first again.
    for (HWND at = first; at != nullptr && order.size() < 30;) {
        order.push_back(Id(at));
        at = ::GetNextDlgTabItem(dialog(), at, FALSE);
        if (at == first) break;
    }
    EXPECT_EQ(order, GetParam().tabOrder);

    // The dialog manager's Tab key walks the same way.
    ::SetFocus(first);
    // Focus already sits on entry 0, so the count starts at 1: three tab stops take two Tab
    // presses.
    for (std::size_t i = 1; i < GetParam().tabOrder.size(); ++i) {
        Key(dialog(), WM_KEYDOWN, VK_TAB);
        EXPECT_EQ(Id(::GetFocus()), GetParam().tabOrder[i]) << "after " << i << " tabs";
    }
}

TEST_P(ShownPage, OnlyThePasswordEntriesMask) {
    for (HWND child : Children(dialog())) {
        wchar_t cls[16];
        ::GetClassNameW(child, cls, 16);
        if (std::wstring(cls) != L"Edit") continue;
        // Both directions are checked: listed entries must mask and the others must not, once by
        // the style bit and once by the character the control uses.
        const bool password = GetParam().passwordEdits.count(Id(child)) != 0;
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        EXPECT_EQ((style & ES_PASSWORD) != 0, password) << Id(child);
        EXPECT_EQ(::SendMessageW(child, EM_GETPASSWORDCHAR, 0, 0) != 0, password) << Id(child);
        EXPECT_NE(style & ES_AUTOHSCROLL, 0) << Id(child);
    }
}

TEST_P(ShownPage, AccessKeysAreDistinct) {
    std::set<wchar_t> seen;
    for (HWND child : Children(dialog())) {
        wchar_t key = AccessKey(Text(child));
        // Texts without a key give 0 and are left out, or two of them would count as a clash.
        // AccessKey upper-cases, so "&b" and "&B" do clash.
        if (key != 0) {
            EXPECT_TRUE(seen.insert(key).second) << "key " << char(key) << " twice";
        }
    }
    EXPECT_GE(seen.size(), 2u) << "Back and Next have keys on every page";
}

TEST_P(ShownPage, ButtonAccessKeysGiveTheirCommands) {
    AltKey(dialog(), L'b');
    AltKey(dialog(), L'N');
    EXPECT_EQ(g_commands, (std::vector<int>{IDC_BACK, IDC_NEXT}));
}

TEST_P(ShownPage, Picture) {
    if (g_pictureDir.empty()) GTEST_SKIP() << "no --pictures folder given";
    ::RedrawWindow(dialog(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(dialog());
    std::string path = g_pictureDir + "\\dialog-" + std::to_string(GetParam().id) + ".bmp";
    EXPECT_TRUE(SaveWindowPicture(dialog(), PictureSource::kWindowSurface, path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Pages, ShownPage, ::testing::ValuesIn(kPages),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "single-entry" becomes "single_entry".
                             std::string name = info.param.name;
                             for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

class RegistrationPage : public ShownPage {};

TEST_P(RegistrationPage, LabelAccessKeyMovesFocusToItsEntry) {
    const struct {
        wchar_t key;
        int entry;
    } cases[] = {{L'm', IDC_USER_NAME},      {L'c', IDC_COMPANY},     {L'p', IDC_PHONE},
                 {L'o', IDC_CONTACT_EMAIL},  {L'a', IDC_ADMIN_EMAIL}, {L's', IDC_SMTP_SERVER},
                 {L'w', IDC_PASSWORD},       {L'f', IDC_CONFIRM_PASSWORD}};
    // Focus returns to Cancel before each key, so a key that does nothing fails instead of being
    // judged by where the last one left the focus.
    for (const auto& c : cases) {
        ::SetFocus(item(IDC_CANCEL));
        AltKey(dialog(), c.key);
        EXPECT_EQ(Id(::GetFocus()), c.entry) << "Alt+" << char(c.key);
    }
    EXPECT_TRUE(g_commands.empty()) << "no label key reached a button";
}

// The same through the keyboard: Alt+S typed as input events, translated by the message loop.
TEST_P(RegistrationPage, TypedAccessKeyMovesFocus) {
    // SendInput delivers to the foreground window, so without this the keys could land elsewhere.
    ASSERT_TRUE(::SetForegroundWindow(dialog()));
    ::SetFocus(item(IDC_CANCEL));
    INPUT keys[4]{};
    // Each row is a virtual key and its flags, 0 meaning pressed. Alt goes down first and up last,
    // so that S arrives as Alt+S and no key stays down for later tests.
    const WORD sequence[4][2] = {{VK_MENU, 0}, {'S', 0}, {'S', KEYEVENTF_KEYUP}, {VK_MENU, KEYEVENTF_KEYUP}};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = sequence[i][0];
        keys[i].ki.dwFlags = sequence[i][1];
    }
    ASSERT_EQ(::SendInput(4, keys, sizeof(INPUT)), 4u);
    // The input arrives in its own time. Up to 50 pumps of about 50 ms allow some 2.5 seconds, and
    // the loop ends as soon as the focus has moved.
    for (int i = 0; i < 50 && Id(::GetFocus()) != IDC_SMTP_SERVER; ++i) Pump(dialog());
    EXPECT_EQ(Id(::GetFocus()), IDC_SMTP_SERVER);
}

// Every entry scrolls sideways instead of stopping at its box, and none sets a length limit.
TEST_P(RegistrationPage, EntriesTakeMoreThanTheyShow) {
    std::wstring longEntry(400, L'x');
    ::SetFocus(item(IDC_SMTP_SERVER));
    for (wchar_t c : longEntry) ::SendMessageW(item(IDC_SMTP_SERVER), WM_CHAR, c, 1);
    EXPECT_EQ(::GetWindowTextLengthW(item(IDC_SMTP_SERVER)), 400);
}

INSTANTIATE_TEST_SUITE_P(Pages, RegistrationPage, ::testing::Values(kPages[0]), [](const auto&) {
    return std::string("registration");
});

class SingleEntryPage : public ShownPage {};

TEST_P(SingleEntryPage, ShownAsStored) {
    EXPECT_EQ(Text(dialog()), L"Dlg Title");
    EXPECT_EQ(Text(item(IDC_DESCRIPTION)), L"");
    EXPECT_EQ(Id(::GetFocus()), IDC_NEXT) << "the first tab stop takes the focus";
}

INSTANTIATE_TEST_SUITE_P(Pages, SingleEntryPage, ::testing::Values(kPages[1]), [](const auto&) {
    return std::string("single_entry");
});

class WebServerPage : public ShownPage {};

TEST_P(WebServerPage, RadioButtonsStartClearAndClearEachOther) {
    for (int id : kRadios) EXPECT_FALSE(Checked(dialog(), id)) << id;
    for (int clicked : {IDC_SERVER_EMWACS, IDC_SERVER_PURVEYOR, IDC_SERVER_OTHER, IDC_SERVER_IIS}) {
        ::SendMessageW(item(clicked), BM_CLICK, 0, 0);
        Pump(dialog());
        for (int id : kRadios) EXPECT_EQ(Checked(dialog(), id), id == clicked) << "after " << clicked << ": " << id;
    }
}

TEST_P(WebServerPage, RadioAccessKeysSelect) {
    const struct {
        wchar_t key;
        int radio;
    } cases[] = {{L'e', IDC_SERVER_EMWACS},   {L'm', IDC_SERVER_IIS},     {L't', IDC_SERVER_NETSCAPE},
                 {L'p', IDC_SERVER_PURVEYOR}, {L'o', IDC_SERVER_WEBSITE}, {L'h', IDC_SERVER_OTHER}};
    for (const auto& c : cases) {
        AltKey(dialog(), c.key);
        for (int id : kRadios) EXPECT_EQ(Checked(dialog(), id), id == c.radio) << "Alt+" << char(c.key) << ": " << id;
    }
    // The window text is the raw caption: the first ampersand marks O as the key, and the doubled
    // one is drawn as a single ampersand.
    EXPECT_EQ(Text(item(IDC_SERVER_WEBSITE)), L"&O'Reilly && Associates Website");
}

INSTANTIATE_TEST_SUITE_P(Pages, WebServerPage, ::testing::Values(kPages[2]), [](const auto&) {
    return std::string("web_server");
});

}  // namespace
}  // namespace kavrel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string option = "--pictures=";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Searching back from position 0 matches only at the start of the argument. The last such
        // option wins, and an empty value leaves the Picture test skipped.
        if (arg.rfind(option, 0) == 0) kavrel::test::g_pictureDir = arg.substr(option.size());
    }
    return RUN_ALL_TESTS();
}
