// Drives a program's windows as a user would, from a script of steps, inside the Wine desktop
// that it runs in: starts the program, waits for each page by its title, types and presses keys
// through SendInput, answers message boxes, saves pictures, and checks the program's exit code.
// Prints one line per step and "DRIVER OK" at the end, or "DRIVER FAILED" after the step that
// failed (the desktop does not pass exit codes on, so the verdict is this output).
//
//   wizard_driver.exe SCRIPT
//
// Steps, one a line:
//   run LOG COMMAND-LINE      start the program; its standard output and error go to LOG
//   page TITLE                wait until the program's page with that title is in front
//   window TITLE              the same for a page whose title starts with TITLE (an installer
//                             adds the page's name to its window's title)
//   expect ID TEXT            the page's control ID shows TEXT
//   wait ID TEXT              wait until the page's control ID shows TEXT and is enabled (a page
//                             that changes within one window, as an installer's pages do)
//   absent TEXT               no window on the desktop has TEXT in its title
//   contains ID TEXT          the page's control ID shows TEXT among other text
//   disabled ID               the page's control ID is disabled
//   checked ID                the page's radio button ID is checked
//   type TEXT                 type TEXT into the focused control
//   fill ID CHAR COUNT        set control ID to COUNT times CHAR (too long to type)
//   key KEYS                  press keys: a name or character, with alt+, shift+, ctrl+ in front
//   message TEXT              wait for a message box that says TEXT; answer it with Enter
//   picture PATH              save the page, frame included, as a BMP file
//   exit CODE                 wait for the program to end with that exit code
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/win32/window_picture.h"

namespace {

constexpr DWORD kPatience = 30000;  // ms for a page or the program's end

PROCESS_INFORMATION g_program{};
HANDLE g_job = nullptr;  // the program and whatever it starts, ended together when a step fails
HWND g_page = nullptr;

struct Failure {
    std::string what;
};

void Fail(const std::string& what) { throw Failure{what}; }

std::string Title(HWND window) {
    char buffer[512];
    int length = ::GetWindowTextA(window, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? length : 0);
}

std::string ClassOf(HWND window) {
    char buffer[64];
    int length = ::GetClassNameA(window, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? length : 0);
}

// The wizard's message boxes carry its name as their title; its pages never do.
constexpr const char* kMessageBoxTitle = "Kavrel Setup";

struct Search {
    std::string title;
    bool messageBox;
    HWND found;
    bool prefix = false;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    if (!::IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
    std::string title = Title(window);
    if (search->prefix) {
        if (title.rfind(search->title, 0) != 0) return TRUE;
    } else if (title != (search->messageBox ? std::string(kMessageBoxTitle) : search->title)) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// Any visible window with the text in its title, whatever its class (a console's too).
BOOL CALLBACK FindTitled(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    if (!::IsWindowVisible(window) || Title(window).find(search->title) == std::string::npos) return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitForDialog(const std::string& title, bool messageBox, bool prefix = false) {
    for (DWORD waited = 0; waited < kPatience; waited += 50) {
        Search search{title, messageBox, nullptr, prefix};
        ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            ::Sleep(300);  // let it take the focus and draw
            ::SetForegroundWindow(search.found);
            ::Sleep(100);
            return search.found;
        }
        ::Sleep(50);
    }
    Fail(messageBox ? "no message box appeared" : "no page \"" + title + "\" appeared");
    return nullptr;
}

void Send(WORD key, bool up, bool unicode = false, wchar_t character = 0) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = unicode ? 0 : key;
    input.ki.wScan = unicode ? character : static_cast<WORD>(::MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (unicode ? KEYEVENTF_UNICODE : 0);
    if (::SendInput(1, &input, sizeof input) != 1) Fail("SendInput failed: " + std::to_string(::GetLastError()));
}

WORD KeyCode(const std::string& name) {
    static const struct {
        const char* name;
        WORD code;
    } kNames[] = {{"tab", VK_TAB}, {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"space", VK_SPACE},
                  {"up", VK_UP},   {"down", VK_DOWN},     {"f4", VK_F4},         {"backspace", VK_BACK}};
    for (const auto& known : kNames) {
        if (name == known.name) return known.code;
    }
    if (name.size() == 1) return static_cast<WORD>(::VkKeyScanA(name[0]) & 0xFF);
    Fail("unknown key " + name);
    return 0;
}

void PressKeys(std::string keys) {
    std::vector<WORD> held;
    for (;;) {
        std::size_t plus = keys.find('+');
        if (plus == std::string::npos || plus + 1 == keys.size()) break;
        std::string modifier = keys.substr(0, plus);
        held.push_back(modifier == "alt" ? VK_MENU : modifier == "shift" ? VK_SHIFT : VK_CONTROL);
        keys = keys.substr(plus + 1);
    }
    for (WORD modifier : held) Send(modifier, false);
    WORD key = KeyCode(keys);
    Send(key, false);
    Send(key, true);
    for (auto it = held.rbegin(); it != held.rend(); ++it) Send(*it, true);
    ::Sleep(150);
}

void Type(const std::string& text) {
    for (char c : text) {
        Send(0, false, true, static_cast<unsigned char>(c));
        Send(0, true, true, static_cast<unsigned char>(c));
    }
    ::Sleep(150);
}

HWND Control(const std::string& id) {
    if (g_page == nullptr) Fail("no page yet");
    HWND control = ::GetDlgItem(g_page, std::stoi(id));
    if (control == nullptr) Fail("the page has no control " + id);
    return control;
}

std::string ControlText(HWND control) {
    int length = static_cast<int>(::SendMessageA(control, WM_GETTEXTLENGTH, 0, 0));
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    ::SendMessageA(control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    return std::string(buffer.data());
}

void Run(const std::string& log, const std::string& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) Fail("cannot create " + log);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    BOOL started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                    nullptr, &startup, &g_program);
    DWORD error = ::GetLastError();
    ::CloseHandle(output);
    if (!started) Fail("cannot start " + commandLine + ": error " + std::to_string(error));
    g_job = ::CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (g_job != nullptr) {
        ::SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        ::AssignProcessToJobObject(g_job, g_program.hProcess);
    }
    ::ResumeThread(g_program.hThread);
}

void Step(const std::string& verb, const std::string& rest) {
    std::istringstream words(rest);
    std::string first;
    words >> first;
    std::string tail = rest.size() > first.size() ? rest.substr(first.size() + 1) : std::string();
    if (verb == "run") {
        Run(first, tail);
    } else if (verb == "page") {
        g_page = WaitForDialog(rest, false);
    } else if (verb == "window") {
        g_page = WaitForDialog(rest, false, true);
    } else if (verb == "expect") {
        std::string shown = ControlText(Control(first));
        if (shown != tail) Fail("control " + first + " shows \"" + shown + "\"");
    } else if (verb == "wait") {
        std::string shown;
        for (DWORD waited = 0; (shown = ControlText(Control(first))) != tail || !::IsWindowEnabled(Control(first));
             waited += 50) {
            if (waited >= kPatience) Fail("control " + first + " shows \"" + shown + "\"");
            ::Sleep(50);
        }
    } else if (verb == "absent") {
        Search search{rest, false, nullptr};
        ::EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) Fail("a window is titled \"" + Title(search.found) + "\"");
    } else if (verb == "contains") {
        std::string shown = ControlText(Control(first));
        if (shown.find(tail) == std::string::npos) Fail("control " + first + " shows \"" + shown + "\"");
    } else if (verb == "disabled") {
        if (::IsWindowEnabled(Control(first))) Fail("control " + first + " is enabled");
    } else if (verb == "checked") {
        if (::SendMessageA(Control(first), BM_GETCHECK, 0, 0) != BST_CHECKED) Fail("control " + first + " is not checked");
    } else if (verb == "type") {
        Type(rest);
    } else if (verb == "fill") {
        std::string character;
        int count = 0;
        words >> character >> count;
        ::SendMessageA(Control(first), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(std::string(static_cast<std::size_t>(count), character[0]).c_str()));
    } else if (verb == "key") {
        PressKeys(rest);
    } else if (verb == "message") {
        HWND box = WaitForDialog({}, true);
        std::string text = ControlText(::GetDlgItem(box, 0xFFFF));
        std::printf("  the message box says: %s\n", text.c_str());
        if (text.find(rest) == std::string::npos) Fail("the message box does not say \"" + rest + "\"");
        PressKeys("return");
        for (DWORD waited = 0; ::IsWindow(box) && waited < kPatience; waited += 50) ::Sleep(50);
        if (::IsWindow(box)) Fail("the message box stayed");
        if (g_page != nullptr && ::IsWindow(g_page)) ::SetForegroundWindow(g_page);
    } else if (verb == "picture") {
        // What the desktop shows of the installer's page, frame included.
        if (!kavrel::test::SaveWindowPicture(g_page, kavrel::test::PictureSource::kScreen, rest)) {
            Fail("cannot save the picture of the page to " + rest);
        }
    } else if (verb == "exit") {
        if (g_program.hProcess == nullptr) Fail("nothing was started");
        if (::WaitForSingleObject(g_program.hProcess, kPatience) != WAIT_OBJECT_0) Fail("the program did not end");
        DWORD code = 0;
        ::GetExitCodeProcess(g_program.hProcess, &code);
        std::printf("  exit code %lu\n", static_cast<unsigned long>(code));
        if (code != std::stoul(rest)) Fail("the program ended with " + std::to_string(code));
    } else {
        Fail("unknown step " + verb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wizard_driver SCRIPT\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    if (!script) {
        std::printf("cannot read %s\nDRIVER FAILED\n", argv[1]);
        return 2;
    }
    std::string line;
    try {
        while (std::getline(script, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::size_t blank = line.find(' ');
            std::string verb = line.substr(0, blank);
            std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            Step(verb, rest);
        }
    } catch (const Failure& failure) {
        std::printf("FAILED: %s\n", failure.what.c_str());
        if (g_job != nullptr) ::TerminateJobObject(g_job, 99);
        if (g_program.hProcess != nullptr) ::TerminateProcess(g_program.hProcess, 99);
        std::printf("DRIVER FAILED\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("DRIVER OK\n");
    std::fflush(stdout);
    return 0;
}
