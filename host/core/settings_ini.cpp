/*
 * Turns the bytes of a settings file into entries of key, value and line number, or into a single
 * error and no entries. The bytes are decoded first; the text is then consumed line by line
 * through views, and strings are copied out when an entry is stored. Unknown and repeated keys
 * pass through here, since GatherSettings is what reports them.
 */
#include "core/settings_ini.h"

#include "core/settings_encoding.h"

namespace kavrel::host {
namespace {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The size test keeps a lone quote from counting as both ends, where size() - 2 would wrap round.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

IniFile ParseIni(std::string_view bytes) {
    IniFile file;
    DecodedText decoded = DecodeFileText(bytes);
    if (!decoded.error.empty()) {
        file.error = std::move(decoded.error);
        return file;
    }
    std::string_view text = decoded.text;

    // Blank and comment lines count too, so a message gives the line an editor shows.
    int number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        auto fail = [&](const std::string& what) {
            file.error = "line " + std::to_string(number) + ": " + what;
            file.entries.clear();
            return file;
        };
        if (line.find('\0') != std::string_view::npos) return fail("holds a NUL byte");
        if (line.front() == '[') {
            // A line that starts with [ and ends with ] has at least two characters, so size() - 2
            // cannot wrap; a lone [ fails the first test.
            if (line.back() == ']' && EqualsIgnoringCase(Trim(line.substr(1, line.size() - 2)), "Settings")) continue;
            return fail("unknown section " + std::string(line) + " (only [Settings] is known)");
        }
        // The first = splits the line, so "Url = a?b=c" gives the value "a?b=c".
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return fail("expected Key = Value, found \"" + std::string(line) + "\"");
        std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) return fail("a value without a key");
        file.entries.push_back({std::string(key), std::string(Unquoted(Trim(line.substr(equals + 1)))), number});
    }
    return file;
}

}  // namespace kavrel::host
