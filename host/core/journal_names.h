// The names of the installation journal and of the configuration backups it keeps track of, and
// the checksum that tells a whole journal from one cut short: what the plan, the web servers'
// rules and the journal itself agree on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::host {

// The name of the journal in RootDirectory, and of its copies of old content.
inline constexpr const char* kJournalName = ".kavrel-install.journal";

// The names under which the library keeps earlier configurations (P.0 to P.499).
std::vector<std::string> ConfigBackupNames(const std::string& configPath);

// The checksum of a journal's lines (64-bit FNV-1a, as 16 hex digits): a journal cut short or
// edited by hand does not match it.
std::string JournalChecksum(std::string_view lines);

}  // namespace kavrel::host
