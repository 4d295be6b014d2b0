#include "core/config_builder.h"

#include <array>
#include <cstring>

#include "core/path_rules.h"
#include "core/perl_literal.h"

namespace kavrel {
namespace {

enum class Variable {
    MailerLocation,
    YourName,
    CompanyName,
    PhoneNumber,
    ContactEmail,
    AdminEmail,
    KavrelRoot,
    ImageUrl,
    NotificationSender,
    NotificationRecipient,
};

struct VariableName {
    std::string_view name;
    Variable variable;
};

// Tested in this order; the first name that is a prefix of the line decides, so a line
// "$admin_email_copy" is an $admin_email line.
constexpr std::array<VariableName, 10> kVariables{{
    {"$sm_loc", Variable::MailerLocation},
    {"$your_name", Variable::YourName},
    {"$company_name", Variable::CompanyName},
    {"$phone_number", Variable::PhoneNumber},
    {"$contact_email", Variable::ContactEmail},
    {"$admin_email", Variable::AdminEmail},
    {"$kavrelRoot", Variable::KavrelRoot},
    {"$imageURL", Variable::ImageUrl},
    {"$admin_notification_sender", Variable::NotificationSender},
    {"$admin_notification_recipient", Variable::NotificationRecipient},
}};

constexpr std::size_t LongestName() {
    std::size_t longest = 0;
    for (const VariableName& v : kVariables) longest = v.name.size() > longest ? v.name.size() : longest;
    return longest;
}
constexpr std::size_t kLongestName = LongestName();

const VariableName* MatchVariable(std::string_view line) {
    if (line.empty() || line.front() != '$') return nullptr;
    for (const VariableName& candidate : kVariables) {
        if (line.substr(0, candidate.name.size()) == candidate.name) return &candidate;
    }
    return nullptr;
}

std::string ValueOf(Variable variable, const Settings& s) {
    switch (variable) {
        case Variable::MailerLocation: return MailerProgramPath(s.mailerDirectory);
        case Variable::YourName: return std::string(s.userName);
        case Variable::CompanyName: return std::string(s.company);
        case Variable::PhoneNumber: return std::string(s.phone);
        case Variable::ContactEmail: return std::string(s.contactEmail);
        case Variable::AdminEmail: return std::string(s.adminEmail);
        case Variable::KavrelRoot: return NormalizeSlashes(s.rootDirectory);
        case Variable::ImageUrl: return std::string(s.imageUrl);
        case Variable::NotificationSender: return std::string(s.adminEmail);
        case Variable::NotificationRecipient: return std::string(s.contactEmail);
    }
    return {};
}

}  // namespace

Settings ConfigSettingsOf(const InstallSettings& record) {
    Settings s;
    s.rootDirectory = FieldText(record.RootDirectory);
    s.mailerDirectory = FieldText(record.MailerDirectory);
    s.imageUrl = FieldText(record.ImageUrl);
    s.userName = FieldText(record.UserName);
    s.company = FieldText(record.Company);
    s.phone = FieldText(record.Phone);
    s.contactEmail = FieldText(record.ContactEmail);
    s.adminEmail = FieldText(record.AdminEmail);
    return s;
}

std::string MailerProgramPath(std::string_view mailerDirectory) {
    std::string program(mailerDirectory);
    // Looks at the directory as entered: a closing backslash still gets a slash after it.
    if (program.size() > 1 && program.back() != '/') program.push_back('/');
    program.append("blat.exe");
    return std::string(DriveStrip(NormalizeSlashes(program)));
}

void ConfigBuilder::AddLine(std::string_view line, std::string& out) {
    const VariableName* match = MatchVariable(line);
    if (match == nullptr) {
        out.append(line);
        return;
    }
    if (match->variable == Variable::KavrelRoot) assignsRoot_ = true;
    std::string_view name = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    out.append(name);
    out.append(" = '");
    // Every line of one variable gets the same text, so it is worked out once per build.
    static_assert(kVariables.size() == kVariableCount);
    const std::size_t index = static_cast<std::size_t>(match->variable);
    if (!quotedKnown_[index]) {
        quoted_[index] = EscapeForSingleQuotes(ValueOf(match->variable, settings_));
        quotedKnown_[index] = true;
    }
    out.append(quoted_[index]);
    out.append("';\n");
}

void ConfigBuilder::Add(std::string_view templateText, std::string& out) {
    const char* const begin = templateText.data();
    const char* const end = begin + templateText.size();
    const char* p = begin;
    if (inPlainLine_ || !unfinishedLine_.empty()) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = lf == nullptr ? end : lf + 1;
        if (inPlainLine_) {
            out.append(p, static_cast<std::size_t>(lineEnd - p));
        } else {
            unfinishedLine_.append(p, static_cast<std::size_t>(lineEnd - p));
            if (lf != nullptr) {
                AddLine(unfinishedLine_, out);
                unfinishedLine_.clear();
            } else if (unfinishedLine_.size() >= kLongestName && MatchVariable(unfinishedLine_) == nullptr) {
                // No name can match any more, so the rest of the line needs no holding back.
                out.append(unfinishedLine_);
                unfinishedLine_.clear();
                inPlainLine_ = true;
                return;
            }
        }
        if (lf == nullptr) return;
        inPlainLine_ = false;
        p = lineEnd;
    }
    // p is at a line start. Only a line that starts with '$' can be a variable line, so the text
    // up to the next "\n$" is copied in one append, whatever number of lines it holds.
    const char* runStart = p;
    while (p < end) {
        if (*p != '$') {
            const char* dollar = p;
            for (;;) {
                dollar = static_cast<const char*>(std::memchr(dollar, '$', static_cast<std::size_t>(end - dollar)));
                if (dollar == nullptr || dollar[-1] == '\n') break;
                ++dollar;
            }
            if (dollar == nullptr) {
                out.append(runStart, static_cast<std::size_t>(end - runStart));
                // A line start is held for the next piece; a line begun here is plain whatever follows.
                inPlainLine_ = end[-1] != '\n';
                return;
            }
            p = dollar;
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) {
            out.append(runStart, static_cast<std::size_t>(p - runStart));
            unfinishedLine_.assign(p, static_cast<std::size_t>(end - p));
            if (unfinishedLine_.size() >= kLongestName && MatchVariable(unfinishedLine_) == nullptr) {
                out.append(unfinishedLine_);
                unfinishedLine_.clear();
                inPlainLine_ = true;
            }
            return;
        }
        std::string_view line(p, static_cast<std::size_t>(lf + 1 - p));
        if (MatchVariable(line) != nullptr) {
            out.append(runStart, static_cast<std::size_t>(p - runStart));
            AddLine(line, out);
            runStart = lf + 1;
        }
        p = lf + 1;
    }
    out.append(runStart, static_cast<std::size_t>(end - runStart));
}

void ConfigBuilder::Finish(std::string& out) {
    if (!unfinishedLine_.empty()) AddLine(unfinishedLine_, out);
    unfinishedLine_.clear();
    inPlainLine_ = false;
}

BuiltConfig BuildConfig(std::string_view templateText, const Settings& settings) {
    BuiltConfig built;
    built.text.reserve(templateText.size() + templateText.size() / 4);
    ConfigBuilder builder(settings);
    builder.Add(templateText, built.text);
    builder.Finish(built.text);
    built.assignsRoot = builder.assignsRoot();
    return built;
}

}  // namespace kavrel
