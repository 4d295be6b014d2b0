// What the package's immediate action hands to its deferred actions. A deferred action sees no
// properties, only one string (CustomActionData), so the checked settings travel in it as lines
// of "name=value", with the few characters that would break a line escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::msi {

using ActionData = std::vector<std::pair<std::string, std::string>>;

std::string EncodeActionData(const ActionData& entries);
// nullopt when the text is not one that EncodeActionData wrote.
std::optional<ActionData> DecodeActionData(std::string_view text);

// The value of the first entry with that name; "" when there is none.
std::string ValueOf(const ActionData& entries, std::string_view name);

// The package's public property for an InstallSettings field: its name in upper case
// (InstallationDirectory is INSTALLATIONDIRECTORY).
std::string PropertyNameOf(std::string_view fieldName);

}  // namespace kavrel::msi
