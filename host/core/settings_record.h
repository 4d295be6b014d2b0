// From the settings the user gave (a settings file and single options) to the record the
// library reads. Nothing is ever shortened: a value that does not fit is an error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/setting_fields.h"
#include "core/settings_ini.h"
#include "kavrelsetup.h"
#include "rules/path_text.h"

namespace kavrel::host {

struct SettingValue {
    std::string value;
    std::string origin;  // where it came from, for messages: "settings.ini line 4", "--UserName"
};

using SettingValues = std::map<std::string, SettingValue>;

struct GatheredSettings {
    SettingValues values;
    std::vector<std::string> errors;
};

// The settings file's entries, then the options over them. An unknown or repeated key in the
// file is an error; an option overrides the file.
GatheredSettings GatherSettings(const IniFile& file, const std::string& fileName, const SettingValues& options);

struct FilledRecord {
    InstallSettings record{};
    std::vector<std::string> errors;  // empty when every field is valid and filled
};

// Fills the record by position. Directory fields are made absolute first (against
// currentDirectory), then every value is checked: it must fit its field with the terminator,
// hold no control character, a directory must be a path this installation can write into
// Perl code (on POSIX no backslash, which the library turns into a slash), and a folder the
// installation writes into must hold only names the platform keeps as written (on Windows no
// device name, trailing dot or blank, stream or "\\?\" prefix: rules/path_names.h).
FilledRecord FillRecord(const SettingValues& values, PathStyle style, const std::string& currentDirectory);

// The record as a settings file ("[Settings]" and one "Key = Value" line for each field that
// holds something), which this host and the package installer read back.
std::string SettingsFileText(const InstallSettings& record);

struct CheckedSetting {
    std::string value;  // as it goes into the record (a directory made absolute)
    std::string error;  // empty when it may go into the record
};

// One value checked as FillRecord checks it, for hosts that ask for the settings one at a time
// (an empty value is fine unless the field is required).
CheckedSetting CheckSetting(const SettingField& field, const SettingValue& given, PathStyle style,
                            const std::string& currentDirectory);

}  // namespace kavrel::host
