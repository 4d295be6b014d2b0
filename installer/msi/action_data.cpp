#include "action_data.h"

#include <cctype>

namespace kavrel::msi {

std::string EncodeActionData(const ActionData& entries) {
    std::string text;
    auto append = [&text](std::string_view part, bool isName) {
        for (char c : part) {
            switch (c) {
                case '\\': text += "\\\\"; break;
                case '\n': text += "\\n"; break;
                case '\r': text += "\\r"; break;
                case '=':
                    if (isName) {
                        text += "\\e";
                        break;
                    }
                    text += c;
                    break;
                default: text += c;
            }
        }
    };
    for (const auto& [name, value] : entries) {
        append(name, true);
        text += '=';
        append(value, false);
        text += '\n';
    }
    return text;
}

std::optional<ActionData> DecodeActionData(std::string_view text) {
    ActionData entries;
    std::string name;
    std::string value;
    bool inValue = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        std::string& part = inValue ? value : name;
        if (c == '\\') {
            if (++i == text.size()) return std::nullopt;
            switch (text[i]) {
                case '\\': part += '\\'; break;
                case 'n': part += '\n'; break;
                case 'r': part += '\r'; break;
                case 'e': part += '='; break;
                default: return std::nullopt;
            }
        } else if (c == '=' && !inValue) {
            inValue = true;
        } else if (c == '\n') {
            if (!inValue) return std::nullopt;
            entries.emplace_back(std::move(name), std::move(value));
            name.clear();
            value.clear();
            inValue = false;
        } else if (c == '\r') {
            return std::nullopt;
        } else {
            part += c;
        }
    }
    if (inValue || !name.empty()) return std::nullopt;  // a last line without its end
    return entries;
}

std::string ValueOf(const ActionData& entries, std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.first == name) return entry.second;
    }
    return {};
}

std::string PropertyNameOf(std::string_view fieldName) {
    std::string name;
    for (char c : fieldName) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace kavrel::msi
