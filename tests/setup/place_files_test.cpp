// KaInstallKavrelFile, KaInstallBootStrap and KaStorePassword through the loaded library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <thread>
#else
#include <cstdlib>
#endif

namespace kavrel::test {
namespace {

// Bytes that a text-mode copy would change or cut short: NUL, Ctrl-Z, CR LF, a lone CR.
std::string SourceBytes(std::size_t size) {
    const char pattern[] = {'#', '\0', '\x1A', '\r', '\n', 'x', '\r', '\\', '\xFF'};
    std::string bytes(size, '\0');
    // The nine-byte pattern does not divide 5000 evenly: byte 5000 is pattern[5], the 'x'. A copy
    // that repeated or swapped blocks of that size would therefore differ from the source.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern[i % sizeof pattern];
    return bytes;
}

#ifdef _WIN32
// Answers the library's warning boxes as a user would, and keeps their texts. The calls run on
// a desktop of their own, so that no other program's windows get in the way. Wine without a
// display cannot draw that desktop, so there an explorer with the null display driver manages it.
class WarningBoxAnswerer {
public:
    WarningBoxAnswerer() {
        // The process id keeps test programs running at the same time off each other's desktop.
        std::string name = "kavrel-warning-" + std::to_string(::GetCurrentProcessId());
        if (UnderWine()) {
            std::string command = "explorer.exe /desktop=" + name + ",640x480,null";
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &explorer_)) {
                ::CloseHandle(explorer_.hThread);
            }
            // Explorer creates the desktop some time after its process starts, so opening it is
            // retried for up to 400 x 25 ms, about ten seconds.
            for (int attempt = 0; attempt < 400 && desktop_ == nullptr; ++attempt) {
                desktop_ = ::OpenDesktopA(name.c_str(), 0, FALSE, GENERIC_ALL);
                if (desktop_ == nullptr) ::Sleep(25);
            }
        }
        // Reached with no desktop either outside Wine or when explorer did not provide one in
        // time.
        if (desktop_ == nullptr) desktop_ = ::CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    ~WarningBoxAnswerer() {
        // explorer_ starts zeroed, so a null process handle means that no explorer was started and
        // there is none to end.
        if (explorer_.hProcess != nullptr) {
            ::TerminateProcess(explorer_.hProcess, 0);
            ::CloseHandle(explorer_.hProcess);
        }
        if (desktop_ != nullptr) ::CloseDesktop(desktop_);
    }

    // Runs call on the desktop, answering every box captioned "Installation " with OK.
    int Run(const std::function<int()>& call) {
        // Set by the calling thread and polled by the answering one, hence atomic.
        std::atomic<bool> done{false};
        int result = 0;
        // The library call blocks while its box is open, so it needs a thread apart from the one
        // that answers. Fresh threads also matter because SetThreadDesktop fails on a thread that
        // already owns windows.
        std::thread caller([&] {
            ::SetThreadDesktop(desktop_);
            // A plain int is enough here: Run reads it only after joining this thread.
            result = call();
            done = true;
        });
        std::thread user([&] {
            ::SetThreadDesktop(desktop_);
            HWND answered = nullptr;
            while (!done) {
                HWND box = ::FindWindowA(nullptr, "Installation ");
                // The posted OK is handled later, so the same box may still be found on the next
                // pass 10 ms on. Remembering its handle keeps its text from being recorded twice.
                if (box != nullptr && box != answered) {
                    char text[1024] = {};
                    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's text control
                    texts.emplace_back(text);
                    answered = box;
                    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
                }
                ::Sleep(10);
            }
        });
        // The caller finishes first and sets done, which ends the answering loop even if no box
        // ever appeared. After both joins, texts can be read without a lock.
        caller.join();
        user.join();
        return result;
    }

    std::vector<std::string> texts;

private:
    static bool UnderWine() {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        // Wine's ntdll exports this function and the Windows one does not, which tells the two
        // apart.
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }

    PROCESS_INFORMATION explorer_{};
    HDESK desktop_ = nullptr;
};
#endif

class InstallKavrelFileTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    TempDir dir;
    std::string source = dir / "main.pl";
    std::string destination = dir / "placed.pl";
};

TEST_F(InstallKavrelFileTest, PlacesTheHeaderAndEveryByteOfTheSource) {
    // The sizes cover an empty source, one byte, and lengths just below, at and above 5000, then
    // two whole multiples' worth and a long file with a remainder: 250007 is 50 x 5000 + 7.
    for (std::size_t size : {0u, 1u, 4999u, 5000u, 5001u, 10000u, 250007u}) {
        SCOPED_TRACE(size);
        std::string bytes = SourceBytes(size);
        WriteFile(source, bytes);
        // A writable array, declared anew for each size, because the call rewrites the header's
        // backslashes in place.
        char header[] = "#!perl\r\n# installed in C:\\www\\kavrel\r\n";
        ASSERT_EQ(Library()->installKavrelFile(source.c_str(), destination.c_str(), header), 0);
        // Only the header's slashes change. The source bytes include backslashes too, and those
        // must arrive untouched.
        EXPECT_EQ(ReadFile(destination), "#!perl\r\n# installed in C:/www/kavrel\r\n" + bytes);
        EXPECT_STREQ(header, "#!perl\r\n# installed in C:/www/kavrel\r\n") << "the host's header is normalised";
        EXPECT_EQ(dir.Listing(), "main.pl placed.pl");
    }
}

TEST_F(InstallKavrelFileTest, AnEmptyHeaderCopiesTheSourceAsItIs) {
    WriteFile(source, SourceBytes(7000));
    char header[] = "";
    ASSERT_EQ(Library()->installKavrelFile(source.c_str(), destination.c_str(), header), 0);
    EXPECT_EQ(ReadFile(destination), SourceBytes(7000));
}

TEST_F(InstallKavrelFileTest, ReplacesALongerDestinationWhole) {
    WriteFile(source, "short");
    // Twenty thousand old bytes against five new ones: without truncation, the old tail would
    // follow "short".
    WriteFile(destination, std::string(20000, 'o'));
    char header[] = "";
    ASSERT_EQ(Library()->installKavrelFile(source.c_str(), destination.c_str(), header), 0);
    EXPECT_EQ(ReadFile(destination), "short");
}

TEST_F(InstallKavrelFileTest, AMissingSourceIsShownOnceAndTouchesNoDestination) {
    // The order matters because both passes share one folder: the pass without a destination has
    // to run before the file is written.
    for (bool destinationExists : {false, true}) {
        SCOPED_TRACE(destinationExists);
        if (destinationExists) WriteFile(destination, "previous");
        char header[] = "C:\\header\n";
        std::string missing = dir / "missing.pl";
        std::vector<std::string> shown;
#ifdef _WIN32
        WarningBoxAnswerer user;
        int result = user.Run([&] { return Library()->installKavrelFile(missing.c_str(), destination.c_str(), header); });
        shown = user.texts;
        std::string expected = "File: " + missing + " was not found.\nInstallation problem.";
#else
        ::testing::internal::CaptureStderr();
        int result = Library()->installKavrelFile(missing.c_str(), destination.c_str(), header);
        shown.push_back(::testing::internal::GetCapturedStderr());
        std::string expected = "Installation \nFile: " + missing + " was not found.\nInstallation problem.\n";
#endif
        // The result is 1, the value of IDOK, on both platforms, although only Windows shows a
        // box. Hosts can thus tell a missing source from the -1 of a failed destination.
        EXPECT_EQ(result, 1) << "the OK button's answer";
        EXPECT_EQ(shown, std::vector<std::string>{expected});
        EXPECT_STREQ(header, "C:\\header\n") << "nothing is placed, so nothing is normalised";
        if (destinationExists) {
            EXPECT_EQ(ReadFile(destination), "previous");
            EXPECT_EQ(dir.Listing(), "placed.pl");
        } else {
            EXPECT_EQ(dir.Listing(), "");
        }
    }
}

TEST_F(InstallKavrelFileTest, ADestinationInAMissingFolderFails) {
    WriteFile(source, "print 1;\n");
    destination = dir / "missing/placed.pl";
    char header[] = "# C:\\x\n";
    EXPECT_EQ(Library()->installKavrelFile(source.c_str(), destination.c_str(), header), -1);
    EXPECT_EQ(dir.Listing(), "main.pl");
    // Unlike with a missing source, the header has already been rewritten by the time this call
    // fails.
    EXPECT_STREQ(header, "# C:/x\n");
}

class InstallBootStrapTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string bootstrap = dir / "KavrelB.pl";
};

TEST_F(InstallBootStrapTest, WritesTheOneLineBootstrap) {
    // The old file is 601 bytes long, so any part of it that survived would show after the new
    // line.
    WriteFile(bootstrap, std::string(600, 'x') + "\n");
    char script[] = "D:\\kavrel\\main.pl";
    ASSERT_EQ(Library()->installBootStrap(bootstrap.c_str(), script), 0);
    EXPECT_EQ(ReadFile(bootstrap), "do \"/kavrel/main.pl\"; die $@ if $@;");
    // The count is 4 bytes for the opening do and quote, 15 for /kavrel/main.pl and 16 for the
    // rest, with no line break at the end.
    EXPECT_EQ(ReadFile(bootstrap).size(), 35u);
    EXPECT_STREQ(script, "D:/kavrel/main.pl") << "the host's path is normalised";
    EXPECT_EQ(dir.Listing(), "KavrelB.pl");
}

TEST_F(InstallBootStrapTest, HoldsAPathOfAnyLength) {
    std::string longPath = "C:\\" + std::string(3000, 'd') + "\\main.pl";
    // The library edits the path in place, so it gets a writable copy with the terminator added by
    // hand.
    std::vector<char> script(longPath.begin(), longPath.end());
    script.push_back('\0');
    ASSERT_EQ(Library()->installBootStrap(bootstrap.c_str(), script.data()), 0);
    EXPECT_EQ(ReadFile(bootstrap), "do \"/" + std::string(3000, 'd') + "/main.pl\"; die $@ if $@;");
}

TEST_F(InstallBootStrapTest, ABootstrapInAMissingFolderFails) {
    bootstrap = dir / "missing/KavrelB.pl";
    char script[] = "C:\\www\\main.pl";
    EXPECT_EQ(Library()->installBootStrap(bootstrap.c_str(), script), -1);
    EXPECT_EQ(dir.Listing(), "");
}

#ifndef _WIN32
// Perl runs the named script, however its path is spelled, and expands nothing in the name.
TEST_F(InstallBootStrapTest, PerlRunsTheNamedScript) {
    if (std::system("perl -e 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no perl";
    std::filesystem::create_directory(dir.path() / "$HOME @INC");
    // The folder and file names hold a quote and text that looks like Perl variables. If any of it
    // were expanded, Perl would look for another file and this one would not run.
    std::string target = (dir.path() / "$HOME @INC" / "ma\"in$0@ARGV.pl").string();
    std::string ran = dir / "ran";
    WriteFile(target, "open my $f, '>', '" + ran + "' or die; print $f 'ran'; close $f; 1;\n");
    std::vector<char> script(target.begin(), target.end());
    script.push_back('\0');
    ASSERT_EQ(Library()->installBootStrap(bootstrap.c_str(), script.data()), 0);
    // A script that cannot be compiled or dies sets $@, so the bootstrap dies and the exit status
    // is not zero.
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && perl KavrelB.pl").c_str()), 0);
    EXPECT_EQ(ReadFile(ran), "ran");
}
#endif

class StorePasswordTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string passwordFile = dir / "password";
};

TEST_F(StorePasswordTest, KeepsOnlyTheNewPasswordInClear) {
    WriteFile(passwordFile, "a much longer old password\r\n");
    // Quotes, backslashes, $ and the line ending are stored byte for byte, with no escaping as in
    // the bootstrap.
    const char password[] = "s3cr\"et \\ $x\r\n";
    ASSERT_EQ(Library()->storePassword(passwordFile.c_str(), password), 0);
    EXPECT_EQ(ReadFile(passwordFile), password);
    EXPECT_EQ(dir.Listing(), "password");

    // An empty password is accepted and leaves an empty file, not the previous password.
    ASSERT_EQ(Library()->storePassword(passwordFile.c_str(), ""), 0);
    EXPECT_EQ(ReadFile(passwordFile), "");
}

TEST_F(StorePasswordTest, APasswordFileInAMissingFolderFails) {
    passwordFile = dir / "missing/password";
    EXPECT_EQ(Library()->storePassword(passwordFile.c_str(), "pw"), -1);
    EXPECT_EQ(dir.Listing(), "");
}

#ifndef _WIN32
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor on this folder is counted as well, but equally in every call,
    // so comparing two counts cancels it out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(FileExportDescriptors, NoCallLeavesADescriptorOpen) {
    TempDir dir;
    std::string source = dir / "main.pl";
    WriteFile(source, SourceBytes(12000));
    // Taken after the source is written, so only what the library calls leave open can raise the
    // later count. Each export below runs once to success and once into a missing folder, since
    // the failing paths must release their files too.
    std::size_t before = OpenDescriptors();
    char header[] = "# C:\\x\n";
    char script[] = "C:\\www\\main.pl";
    EXPECT_EQ(Library()->installKavrelFile(source.c_str(), (dir / "placed").c_str(), header), 0);
    EXPECT_EQ(Library()->installKavrelFile(source.c_str(), (dir / "missing/placed").c_str(), header), -1);
    EXPECT_EQ(Library()->installBootStrap((dir / "KavrelB.pl").c_str(), script), 0);
    EXPECT_EQ(Library()->installBootStrap((dir / "missing/KavrelB.pl").c_str(), script), -1);
    EXPECT_EQ(Library()->storePassword((dir / "password").c_str(), "pw"), 0);
    EXPECT_EQ(Library()->storePassword((dir / "missing/password").c_str(), "pw"), -1);
    InstallSettings record = SampleSettings();
    EXPECT_EQ(Library()->createInstallSummaryFile((dir / "summary.txt").c_str(), &record), 0);
    EXPECT_EQ(Library()->createInstallSummaryFile((dir / "missing/summary.txt").c_str(), &record), -1);
    ::testing::internal::CaptureStderr();
    // The source is absent here, which is the third way out of this call. The capture around it
    // has to end before the final count, as it holds descriptors of its own.
    EXPECT_EQ(Library()->installKavrelFile((dir / "absent.pl").c_str(), (dir / "placed").c_str(), header), 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenDescriptors(), before);
}
#endif

}  // namespace
}  // namespace kavrel::test
