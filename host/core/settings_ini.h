// The settings file: one "Key = Value" per line. Values are taken exactly as written between
// the blanks around them (no escapes or trailing comments), because they are paths, addresses
// and URLs in which '#', ';' and quotes are ordinary characters. One rule lets a value keep what
// the blanks would lose: a value that begins and ends with a double quote (two of them at least)
// stands for what lies between those two, taken exactly, quotes inside included. That is how
// Windows reads a profile string (GetPrivateProfileString, behind the package's ReadINIStr), so a
// file means the same to both: `Company = " Acme "` is " Acme ", `Company = ""x""` is "x",
// `Company = "` is a lone quote and `Company = ""` nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::host {

struct IniEntry {
    std::string key;
    std::string value;
    int line = 0;
};

struct IniFile {
    std::vector<IniEntry> entries;
    // Empty when the whole text was understood; else "line N: what", or what is wrong with the
    // file as a whole ("is saved as UTF-32: ..."), worded to follow the file's name.
    std::string error;
};

// The file's bytes, in the encodings DecodeFileText takes (settings_encoding.h): UTF-8, with or
// without its byte order mark, or UTF-16 with one. Blank lines and lines starting with ';' or '#'
// are skipped; CR LF line ends and one "[Settings]" section header are accepted.
IniFile ParseIni(std::string_view bytes);

}  // namespace kavrel::host
