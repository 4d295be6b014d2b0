// A program for the Wine runner's own tests: it behaves as a test program that hangs or ends in
// one of the ways the runner tells apart.
//   wine_run_probe.exe MODE RUNS_FILE
// Each start first adds a line to RUNS_FILE, so that the test can count the runs. MODE:
//   test-hangs     a GoogleTest case starts and never ends
//   silent-hang    hangs before printing anything, as a program Wine never got going
//   summary-hang   prints GoogleTest's closing summary, then hangs on its first run only (exit 0)
//   leaves-child   starts a child that holds its standard output and sleeps, then exits with 3
//   sleep          sleeps for ever
//   not-started-N  prints what Wine's loader prints when it cannot start a program and exits 1,
//                  on its first N runs; then prints "started" and exits 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Runs(const char* path) {
    std::FILE* file = std::fopen(path, "a+");
    if (file == nullptr) return 0;
    std::fputs("run\n", file);
    std::fflush(file);
    std::rewind(file);
    int runs = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) runs += c == '\n';
    std::fclose(file);
    return runs;
}

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const int runs = Runs(argv[2]);
    if (mode == "test-hangs") {
        Say("[==========] Running 1 test from 1 test suite.\n[ RUN      ] Probe.Hangs\n");
    } else if (mode == "summary-hang") {
        Say("[==========] Running 1 test from 1 test suite.\n[ RUN      ] Probe.Ends\n[       OK ] Probe.Ends (0 ms)\n"
            "[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 1 test.\n");
        if (runs > 1) return 0;
    } else if (mode == "leaves-child") {
        char self[MAX_PATH];
        ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string line = std::string("\"") + self + "\" sleep \"" + argv[2] + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return 4;
        Say("parent done\n");
        return 3;
    } else if (mode.rfind("not-started-", 0) == 0) {
        if (runs > std::atoi(mode.c_str() + std::strlen("not-started-"))) {
            Say("started\n");
            return 0;
        }
        std::fputs("Application could not be started, or no application associated with the specified file.\n"
                   "ShellExecuteEx failed: Internal error.\n\n", stderr);
        return 1;
    } else if (mode != "silent-hang" && mode != "sleep") {
        return 2;
    }
    ::Sleep(INFINITE);
    return 0;
}
