// The crash test's one platform-specific part: the killed installation runs in a child process,
// since the injector ends the process it runs in.
#pragma once

#include <filesystem>

namespace kavrel::test {

// The child's whole work, from the shared test body: installs into the run folder the parent has
// laid out, with the inputs Prepare makes of it, and is ended by the injector at the nth OS call
// of the installation (exit status 0 when the installation makes fewer calls, 2 when Prepare
// refuses the run).
[[noreturn]] void RunKilledInstallation(const std::filesystem::path& runFolder, unsigned n);

// Runs RunKilledInstallation(runFolder, n) in a child process and waits for it to exit; true when
// the injector ended it (exit status os::fault::kCrashStatus).
bool ChildKilledAt(const std::filesystem::path& runFolder, unsigned n);

}  // namespace kavrel::test
