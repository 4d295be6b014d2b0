// The InstallSettings fields by name, as the settings file and the options spell them.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "kavrelsetup.h"

namespace kavrel::host {

struct SettingField {
    std::string_view name;  // the record's field name, also the settings key and option name
    std::size_t offset;     // the field's place in the record: hosts fill it by position
    std::size_t width;      // bytes, terminator included
    bool isDirectory;       // made absolute and checked as a path
    bool required;
    bool inScriptHeader;    // written inside '...' in front of every placed script
    bool writtenInto;       // a folder the installation makes and writes files into
};

const std::array<SettingField, 13>& SettingFields();

// Null when no field has that name (names are case-sensitive, as in the record). For names that
// come from outside (a settings file, an option); the code reads the record's members.
const SettingField* FindSettingField(std::string_view name);

// A field's text: up to its terminator, and never past its width.
template <std::size_t Width>
std::string FieldText(const char (&field)[Width]) {
    return std::string(field, ::strnlen(field, Width));
}

// The field's bytes inside the record.
char* FieldIn(InstallSettings& record, const SettingField& field);
const char* FieldIn(const InstallSettings& record, const SettingField& field);

}  // namespace kavrel::host
