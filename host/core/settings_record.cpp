#include "core/settings_record.h"

#include <cstring>

#include "core/setting_fields.h"
#include "rules/path_names.h"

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

std::string SettingsFileText(const InstallSettings& record) {
    // Quotes only where a reader would otherwise change the value: blanks at either end are
    // trimmed, and an enclosing pair is taken off (by Windows a pair of single quotes too, so the
    // package would read 'x' as x). Every other value stays as the user wrote it.
    auto needsQuotes = [](std::string_view value) {
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        bool enclosed = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == '"' || value.front() == '\'');
        return blank(value.front()) || blank(value.back()) || enclosed;
    };
    std::string text = "[Settings]\r\n";
    for (const SettingField& field : SettingFields()) {
        std::string_view value(FieldIn(record, field), ::strnlen(FieldIn(record, field), field.width));
        if (value.empty()) continue;
        std::string written = needsQuotes(value) ? "\"" + std::string(value) + "\"" : std::string(value);
        text += std::string(field.name) + " = " + written + "\r\n";
    }
    return text;
}

CheckedSetting CheckSetting(const SettingField& field, const SettingValue& given, PathStyle style,
                            const std::string& currentDirectory) {
    if (given.value.empty()) {
        return {{}, field.required ? std::string(field.name) + " is required" : std::string()};
    }
    std::string value = field.isDirectory ? MakeAbsolute(given.value, currentDirectory, style) : given.value;
    auto refuse = [&](const std::string& why) { return CheckedSetting{value, Describe(field, given) + why}; };

    if (value.size() >= field.width) {
        return refuse(" is " + std::to_string(value.size()) + " bytes long" +
                      (value != given.value ? " as the absolute path " + value : "") + "; the field is " +
                      std::to_string(field.width) + " bytes wide and holds at most " + std::to_string(field.width - 1));
    }
    if (HasControlCharacter(value)) return refuse(" holds a control character");
    if (field.isDirectory && style == PathStyle::Posix && value.find('\\') != std::string::npos) {
        return refuse(" holds a backslash, which the installation would turn into a slash");
    }
    if (field.writtenInto) {
        // Windows would otherwise open a device or a data stream, or write under another name,
        // or refuse the name only once the installation has begun.
        std::string why = PathNameProblem(value, style);
        if (!why.empty()) return refuse(" is " + value + ": " + why);
    }
    if (field.inScriptHeader && value.find('\'') != std::string::npos) {
        // The scripts' header names the configuration inside '...', where a quote cannot be escaped:
        // the library turns every backslash of the header into a slash.
        return refuse(" holds a single quote, which the scripts cannot load");
    }
    return {value, {}};
}

FilledRecord FillRecord(const SettingValues& values, PathStyle style, const std::string& currentDirectory) {
    FilledRecord filled;
    for (const SettingField& field : SettingFields()) {
        auto it = values.find(std::string(field.name));
        CheckedSetting checked = CheckSetting(field, it == values.end() ? SettingValue{} : it->second, style,
                                              currentDirectory);
        if (!checked.error.empty()) {
            filled.errors.push_back(checked.error);
            continue;
        }
        std::memcpy(FieldIn(filled.record, field), checked.value.data(), checked.value.size());
    }
    return filled;
}

}  // namespace kavrel::host
