// The names a path may hold, for either platform's style of path. Windows takes some names as
// something other than a folder or file of that name (a device, a data stream of another file),
// or changes them before use (a trailing dot or blank is dropped), and a path with a "\\?\" or
// "\\.\" prefix skips those rules altogether. A program that writes to such a path writes
// somewhere other than it says, or fails once it has begun: it refuses them beforehand.
#pragma once

#include <string>
#include <string_view>

#include "rules/path_text.h"

namespace kavrel {

enum class NameFault {
    None,
    DeviceName,         // CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the superscript COM¹-³, LPT¹-³), any extension
    TrailingDot,        // dropped by Windows
    TrailingBlank,      // dropped by Windows
    Colon,              // past the drive: the start of a data stream's name
    ForbiddenCharacter, // < > " | ? * or a control character
    VerbatimPrefix,     // "\\?\" or "\??\": taken without the rules above
    DevicePrefix,       // "\\.\": the device namespace
};

struct NameCheck {
    NameFault fault = NameFault::None;
    std::string name;    // the name at fault (for a prefix, the prefix)
    std::string device;  // for DeviceName, the device it is taken as ("AUX" for "aux.txt")
};

// The first name of path (after its drive or its "\\server\share") that the style would not keep
// as written. "." and ".." are the folder and its parent, not names. A POSIX name may hold any
// byte but '/' and NUL, so in that style every path passes.
NameCheck CheckPathNames(std::string_view path, PathStyle style);

// Why, for a message: "the name \"NUL\" is a Windows device name, ..."; empty for NameFault::None.
std::string NameFaultText(const NameCheck& check);

// The two above in one: empty when every name in path may be written as it is.
std::string PathNameProblem(std::string_view path, PathStyle style);

}  // namespace kavrel
