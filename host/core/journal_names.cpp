/*
 * Builds a configuration's numbered backup names and the checksum text of a journal.
 */
#include "core/journal_names.h"

#include <cstdint>

#include "kavrelsetup.h"

namespace kavrel::host {

namespace {
const char kHexDigits[] = "0123456789abcdef";
}  // namespace

std::vector<std::string> ConfigBackupNames(const std::string& configPath) {
    std::vector<std::string> names;
    for (int n = 0; n < KAVREL_BACKUP_COUNT; ++n) names.push_back(configPath + "." + std::to_string(n));
    return names;
}

std::string JournalChecksum(std::string_view lines) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned, because a negative char would sign-extend and flip the hash's upper bits.
    for (unsigned char c : lines) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    std::string hex;
    // Starts at the top four bits and keeps leading zeros, so the length is always 16.
    for (int shift = 60; shift >= 0; shift -= 4) hex.push_back(kHexDigits[(hash >> shift) & 15]);
    return hex;
}

}  // namespace kavrel::host
