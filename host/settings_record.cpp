#include "settings_record.h"

#include <cstring>

#include "setting_fields.h"

namespace kavrel::host {
namespace {

bool HasControlCharacter(const std::string& value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string Describe(const SettingField& field, const SettingValue& given) {
    return std::string(field.name) + " (" + given.origin + ")";
}

}  // namespace

GatheredSettings GatherSettings(const IniFile& file, const std::string& fileName, const SettingValues& options) {
    GatheredSettings gathered;
    for (const IniEntry& entry : file.entries) {
        std::string origin = fileName + " line " + std::to_string(entry.line);
        if (FindSettingField(entry.key) == nullptr) {
            gathered.errors.push_back(origin + ": unknown setting \"" + entry.key + "\"");
            continue;
        }
        auto [it, inserted] = gathered.values.emplace(entry.key, SettingValue{entry.value, origin});
        if (!inserted) {
            gathered.errors.push_back(origin + ": " + entry.key + " is already set at " + it->second.origin);
        }
    }
    for (const auto& [key, value] : options) gathered.values[key] = value;
    return gathered;
}

FilledRecord FillRecord(const SettingValues& values, PathStyle style, const std::string& currentDirectory) {
    FilledRecord filled;
    for (const SettingField& field : SettingFields()) {
        auto it = values.find(std::string(field.name));
        if (it == values.end() || it->second.value.empty()) {
            if (field.required) filled.errors.push_back(std::string(field.name) + " is required");
            continue;
        }
        const SettingValue& given = it->second;
        std::string value = field.isDirectory ? MakeAbsolute(given.value, currentDirectory, style) : given.value;

        if (value.size() >= field.width) {
            filled.errors.push_back(Describe(field, given) + " is " + std::to_string(value.size()) +
                                    " bytes long" + (value != given.value ? " as the absolute path " + value : "") +
                                    "; the field is " + std::to_string(field.width) + " bytes wide and holds at most " +
                                    std::to_string(field.width - 1));
            continue;
        }
        if (HasControlCharacter(value)) {
            filled.errors.push_back(Describe(field, given) + " holds a control character");
            continue;
        }
        if (field.isDirectory && style == PathStyle::Posix && value.find('\\') != std::string::npos) {
            filled.errors.push_back(Describe(field, given) +
                                    " holds a backslash, which the installation would turn into a slash");
            continue;
        }
        if (field.name == "RootDirectory" && value.find('\'') != std::string::npos) {
            // The scripts' header names the configuration inside '...', where a quote cannot be escaped:
            // the library turns every backslash of the header into a slash.
            filled.errors.push_back(Describe(field, given) + " holds a single quote, which the scripts cannot load");
            continue;
        }
        std::memcpy(FieldIn(filled.record, field), value.data(), value.size());
    }
    return filled;
}

}  // namespace kavrel::host
