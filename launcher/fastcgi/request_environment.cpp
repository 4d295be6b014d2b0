/*
 * Builds the entries in order of first appearance, with a map from name to index so that a repeat
 * can replace its entry in place.
 */
#include "request_environment.h"

#include <map>

namespace kavrel::fastcgi {

std::vector<std::string> RequestEnvironment(const NameValuePairs& params) {
    std::vector<std::string> entries;
    std::map<std::string, std::size_t> placeOf;
    for (const auto& [name, value] : params) {
        // The explicit length 2 keeps the NUL in the set, as the string would otherwise end before
        // it.
        if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos) {
            continue;
        }
        std::string entry = name + "=" + value;
        // emplace leaves an existing name's index alone: for A, B, A the last A finds 0 and
        // overwrites the first entry.
        auto [place, fresh] = placeOf.emplace(name, entries.size());
        if (fresh) {
            entries.push_back(std::move(entry));
        } else {
            entries[place->second] = std::move(entry);
        }
    }
    return entries;
}

}  // namespace kavrel::fastcgi
