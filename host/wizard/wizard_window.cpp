/*
 * Shows the wizard's pages one after another as modal dialogs and keeps what is entered in a
 * WizardAnswers owned by the caller. RunWizard moves an index by the code each dialog ends with.
 * PageProc fills the controls from the answers when a page opens, and copies them back on Next and
 * Back. Next also has to pass the page's checks and, on the last page, the caller's check of the
 * whole installation.
 */
#include "wizard/wizard_window.h"

#include <vector>

#include "kavrelsetup_dialog_ids.h"
#include "os/environment.h"
#include "os/error_text.h"

namespace kavrel::host::wizard {
namespace {

constexpr const char* kMessageTitle = "Kavrel Setup";

// What a page's dialog ends with.
constexpr INT_PTR kNext = 1;
// None of these codes may be 0 or -1: DialogBoxParam returns those when it fails, and RunWizard
// takes any other result than the three as a failure.
constexpr INT_PTR kBack = 2;
constexpr INT_PTR kCancel = 3;

// Holds pointers only. It lives on RunWizard's stack for one page, which is enough because the
// dialog is modal and has ended before it goes.
struct PageContext {
    const WizardPage* page;
    WizardAnswers* answers;
    std::size_t step;  // from 0
    std::size_t steps;
    const FinishCheck* finishCheck;
};

std::string ItemText(HWND dialog, int id) {
    HWND item = ::GetDlgItem(dialog, id);
    int length = ::GetWindowTextLengthA(item);
    // One more than the length, for the terminating null; an empty control still gets a buffer of
    // one. The reported length can exceed the real one, so the count copied decides the result.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    int copied = ::GetWindowTextA(item, buffer.data(), length + 1);
    return std::string(buffer.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

std::string ValueOf(const WizardAnswers& answers, std::string_view field) {
    // A field without an entry reads as empty, and looking it up adds nothing to the map.
    auto it = answers.values.find(std::string(field));
    return it == answers.values.end() ? std::string() : it->second.value;
}

// The templates ask for no position; a host puts its pages in the middle of the work area.
void Centre(HWND dialog) {
    RECT area{};
    RECT window{};
    // If either rectangle cannot be had, the page stays where it opened.
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) || !::GetWindowRect(dialog, &window)) return;
    // With a work area from 0 to 1920 and a window 400 wide, x is 760. Adding area.left keeps this
    // right when a taskbar takes the left edge.
    int x = area.left + ((area.right - area.left) - (window.right - window.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (window.bottom - window.top)) / 2;
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns whether the dialog manager should set the focus itself.
bool Fill(HWND dialog, const PageContext& context) {
    const WizardPage& page = *context.page;
    const WizardAnswers& answers = *context.answers;
    if (!page.title.empty()) ::SetWindowTextA(dialog, std::string(page.title).c_str());
    if (!page.description.empty()) ::SetDlgItemTextA(dialog, IDC_DESCRIPTION, std::string(page.description).c_str());
    // The left strip's text is a placeholder for the host's picture; this host shows the progress.
    std::string progress = "Step " + std::to_string(context.step + 1) + " of " + std::to_string(context.steps);
    ::SetDlgItemTextA(dialog, IDC_PICTURE, progress.c_str());
    // Nothing lies before the first page; the button stays in its place as the template has it.
    if (context.step == 0) ::EnableWindow(::GetDlgItem(dialog, IDC_BACK), FALSE);
    Centre(dialog);
    switch (page.kind) {
        case PageKind::Registration:
            for (const RegistrationEntry& entry : RegistrationEntries()) {
                ::SetDlgItemTextA(dialog, entry.controlId, ValueOf(answers, entry.field).c_str());
            }
            ::SetDlgItemTextA(dialog, IDC_PASSWORD, answers.password.c_str());
            ::SetDlgItemTextA(dialog, IDC_CONFIRM_PASSWORD, answers.confirmation.c_str());
            return true;  // the first tab stop is the Name entry
        case PageKind::SingleEntry: {
            HWND entry = ::GetDlgItem(dialog, IDC_ENTRY);
            ::SetWindowTextA(entry, ValueOf(answers, page.field).c_str());
            ::SetFocus(entry);
            ::SendMessageA(entry, EM_SETSEL, 0, -1);
            // False, because the focus was set here; true would let the dialog manager move it to
            // the first tab stop.
            return false;
        }
        case PageKind::WebServer: {
            int radio = RadioButtonOf(answers.server);
            ::CheckRadioButton(dialog, IDC_SERVER_EMWACS, IDC_SERVER_OTHER, radio);
            ::SetFocus(::GetDlgItem(dialog, radio));
            return false;
        }
    }
    return true;
}

// The reverse of Fill. It stores the text unchecked, with an origin naming the entry it came from,
// so that the checks work on the answers and not on the controls.
void Collect(HWND dialog, const PageContext& context) {
    const WizardPage& page = *context.page;
    WizardAnswers& answers = *context.answers;
    switch (page.kind) {
        case PageKind::Registration:
            for (const RegistrationEntry& entry : RegistrationEntries()) {
                answers.values[std::string(entry.field)] = {ItemText(dialog, entry.controlId), EntryOrigin(entry.label)};
            }
            answers.password = ItemText(dialog, IDC_PASSWORD);
            answers.confirmation = ItemText(dialog, IDC_CONFIRM_PASSWORD);
            break;
        case PageKind::SingleEntry:
            answers.values[std::string(page.field)] = {ItemText(dialog, IDC_ENTRY), EntryOrigin(page.title)};
            break;
        case PageKind::WebServer:
            // Relies on the radio buttons having consecutive ids, as CheckRadioButton does in
            // Fill. With none checked the earlier server stays.
            for (int id = IDC_SERVER_EMWACS; id <= IDC_SERVER_OTHER; ++id) {
                if (::IsDlgButtonChecked(dialog, id) == BST_CHECKED) WebServerOfRadioButton(id, answers.server);
            }
            break;
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n\n") + line;
    return text;
}

// Next: the page's own checks, and on the last page the check of the whole installation.
bool MayGoOn(HWND dialog, const PageContext& context) {
    // The page's own problems come first; the check of the whole installation is not reached until
    // they are gone.
    std::vector<PageProblem> problems =
        CheckPage(*context.page, *context.answers, os::NativePathStyle(), os::CurrentDirectory());
    if (!problems.empty()) {
        std::vector<std::string> lines;
        for (const PageProblem& problem : problems) lines.push_back(problem.message);
        ShowMessage(dialog, Joined(lines), MB_ICONWARNING);
        // The message lists every problem, but the focus goes to the first one's control, with its
        // text selected so that typing replaces it.
        HWND culprit = ::GetDlgItem(dialog, problems.front().controlId);
        ::SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(culprit), TRUE);
        ::SendMessageA(culprit, EM_SETSEL, 0, -1);
        return false;
    }
    // Steps count from 0, so of 4 pages the last is step 3. A check that was not set is skipped.
    if (context.step + 1 == context.steps && *context.finishCheck) {
        std::vector<std::string> lines = (*context.finishCheck)(*context.answers);
        if (!lines.empty()) {
            ShowMessage(dialog, "Kavrel cannot be installed with these settings:\n\n" + Joined(lines) +
                                    "\n\nGo back with \"< Back\" to change them.",
                        MB_ICONWARNING);
            return false;
        }
    }
    return true;
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        // The pointer is stored before Fill runs, since setting texts and checks can send
        // WM_COMMAND back to this procedure.
        return Fill(dialog, *reinterpret_cast<PageContext*>(lParam)) ? TRUE : FALSE;
    }
    auto* context = reinterpret_cast<PageContext*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no context is stored yet.
    if (context == nullptr || message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
        case IDC_NEXT:
            // Has to come before MayGoOn, which reads the answers. If that refuses, the dialog
            // stays open with its entries.
            Collect(dialog, *context);
            if (MayGoOn(dialog, *context)) ::EndDialog(dialog, kNext);
            return TRUE;
        case IDC_BACK:
            // Going back stores the entries without checking them, so a half-filled page can be
            // left and shows the same text on return.
            Collect(dialog, *context);
            ::EndDialog(dialog, kBack);
            return TRUE;
        case IDC_CANCEL:  // the page's button
        // Nothing is collected on cancelling, but what earlier pages stored remains in the
        // answers.
        case IDCANCEL:    // Escape and the close box
            ::EndDialog(dialog, kCancel);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Without an owner there is no window to come up in front of, so the box asks for the foreground
// itself.
void ShowMessage(HWND owner, const std::string& text, UINT icon) {
    ::MessageBoxA(owner, text.c_str(), kMessageTitle, MB_OK | icon | (owner == nullptr ? MB_SETFOREGROUND : 0));
}

// The answers are changed in place while the pages run, whatever the end. Finished is reached only
// when Next was accepted on the last page, or when there are no pages.
WizardRun RunWizard(HMODULE module, WizardAnswers& answers, const FinishCheck& finishCheck) {
    const std::vector<WizardPage>& pages = WizardPages();
    std::size_t index = 0;
    while (index < pages.size()) {
        PageContext context{&pages[index], &answers, index, pages.size(), &finishCheck};
        INT_PTR ended = ::DialogBoxParamA(module, MAKEINTRESOURCEA(pages[index].templateId), nullptr, PageProc,
                                          reinterpret_cast<LPARAM>(&context));
        if (ended == kNext) {
            ++index;
        } else if (ended == kBack) {
            // Keeps the unsigned index from wrapping below 0 should the first page end with Back.
            if (index > 0) --index;
        } else if (ended == kCancel) {
            return {WizardEnd::Cancelled, {}};
        } else {
            return {WizardEnd::Failed, "the page " + std::to_string(pages[index].templateId) +
                                           " cannot be shown: " + os::ErrorText(static_cast<int>(::GetLastError()))};
        }
    }
    return {WizardEnd::Finished, {}};
}

}  // namespace kavrel::host::wizard
