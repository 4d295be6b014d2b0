// kavrel-install's exit statuses, which scripts and the package installer test.
#pragma once

namespace kavrel::host {

inline constexpr int kInstalled = 0;
inline constexpr int kRolledBack = 1;          // a step failed and everything was put back
inline constexpr int kRefused = 2;             // refused before anything was written
inline constexpr int kRollbackIncomplete = 3;  // a step failed and not everything could be put back
inline constexpr int kCancelled = 4;           // the user left the wizard; nothing was written
inline constexpr int kInstalledNotMailed = 5;  // installed, but the mailer did not send the summary

}  // namespace kavrel::host
