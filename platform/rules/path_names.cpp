#include "rules/path_names.h"

namespace kavrel {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Windows reads the digit of COMn and LPTn with a test that also takes the superscript digits
// one, two and three. Strings here are in the ANSI code page: Windows-1252, the Western default,
// spells them as one byte each, and UTF-8 (code page 65001) as two.
bool IsDeviceDigit(std::string_view digit) {
    if (digit.size() == 1) {
        unsigned char c = static_cast<unsigned char>(digit[0]);
        return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
    }
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The device a name is taken as, or empty. Windows 10 and earlier look at the name up to its
// first dot (or colon) with the blanks before it dropped, so "nul.txt" and "NUL .tar.gz" are the
// device; Windows 11 only drops trailing dots and blanks. The older, wider rule covers both.
std::string DeviceOf(std::string_view name) {
    std::string_view base = name.substr(0, name.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper = UpperAscii(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return upper;
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
        IsDeviceDigit(std::string_view(upper).substr(3))) {
        return upper;
    }
    return {};
}

// The length of a prefix that takes the path out of the usual rules ("\\?\", "\\.\", "\??\",
// with either separator), and what it is.
std::size_t SpecialPrefix(std::string_view path, NameFault& fault) {
    bool ends = path.size() == 3 || (path.size() > 3 && IsSeparator(path[3]));
    if (path.size() < 3 || !ends) return 0;
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '?' || path[2] == '.')) {
        fault = path[2] == '?' ? NameFault::VerbatimPrefix : NameFault::DevicePrefix;
        return path.size() == 3 ? 3 : 4;
    }
    if (IsSeparator(path[0]) && path[1] == '?' && path[2] == '?') {
        fault = NameFault::VerbatimPrefix;
        return path.size() == 3 ? 3 : 4;
    }
    return 0;
}

// Where the names begin: after a drive ("C:"), or after "\\server\share", which name a machine
// and its share rather than folders.
std::size_t NamesStart(std::string_view path) {
    if (HasDrive(path)) return 2;
    if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
        while (at < path.size() && IsSeparator(path[at])) ++at;
        while (at < path.size() && !IsSeparator(path[at])) ++at;
    }
    return at;
}

NameCheck CheckName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return {};
    if (std::string device = DeviceOf(name); !device.empty()) {
        return {NameFault::DeviceName, std::string(name), device};
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
            return {NameFault::ForbiddenCharacter, std::string(name), {}};
        }
    }
    if (name.find(':') != std::string_view::npos) return {NameFault::Colon, std::string(name), {}};
    if (name.back() == '.') return {NameFault::TrailingDot, std::string(name), {}};
    if (name.back() == ' ') return {NameFault::TrailingBlank, std::string(name), {}};
    return {};
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string ForbiddenCharacterOf(std::string_view name) {
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            const char* hex = "0123456789ABCDEF";
            return std::string("the control character 0x") + hex[byte >> 4] + hex[byte & 0xF];
        }
        if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) return std::string("the character ") + c;
    }
    return {};
}

}  // namespace

NameCheck CheckPathNames(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return {};
    NameFault prefixFault = NameFault::None;
    if (std::size_t prefix = SpecialPrefix(path, prefixFault); prefix != 0) {
        return {prefixFault, std::string(path.substr(0, prefix)), {}};
    }
    for (std::size_t at = NamesStart(path); at < path.size();) {
        std::size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        NameCheck check = CheckName(path.substr(at, end - at));
        if (check.fault != NameFault::None) return check;
        at = end + 1;
    }
    return {};
}

std::string NameFaultText(const NameCheck& check) {
    const std::string name = Quoted(check.name);
    switch (check.fault) {
        case NameFault::None: return {};
        case NameFault::DeviceName: {
            bool bare = UpperAscii(check.name) == check.device;
            return "the name " + name + " is a Windows device name, for which Windows opens the device" +
                   (bare ? std::string() : " " + check.device + " whatever follows it") + ", never a folder or file";
        }
        case NameFault::TrailingDot:
        case NameFault::TrailingBlank: {
            std::string kept = check.name;
            while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
            return "the name " + name + " ends in " + (check.fault == NameFault::TrailingDot ? "a dot" : "a blank") +
                   ", which Windows drops" +
                   (kept.empty() ? std::string(", leaving no name") : ", so it would use the name " + Quoted(kept));
        }
        case NameFault::Colon: {
            std::string before = check.name.substr(0, check.name.find(':'));
            return "the name " + name + " holds a colon, which Windows takes as the start of a data stream's name" +
                   (before.empty() ? std::string() : " (a stream of " + Quoted(before) + ")") + ", not as part of a name";
        }
        case NameFault::ForbiddenCharacter:
            return "the name " + name + " holds " + ForbiddenCharacterOf(check.name) +
                   ", which Windows does not allow in a name";
        case NameFault::VerbatimPrefix:
            return "the path starts with " + check.name +
                   ", which has Windows take it without its checks and conversions; give a plain path such as "
                   "C:\\Kavrel";
        case NameFault::DevicePrefix:
            return "the path starts with " + check.name +
                   ", which names a device, not a folder or file; give a plain path such as C:\\Kavrel";
    }
    return {};
}

std::string PathNameProblem(std::string_view path, PathStyle style) {
    return NameFaultText(CheckPathNames(path, style));
}

}  // namespace kavrel
