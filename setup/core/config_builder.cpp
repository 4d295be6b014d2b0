#include "core/config_builder.h"

#include <array>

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
    out.append(EscapeForSingleQuotes(ValueOf(match->variable, settings_)));
    out.append("';\n");
}

void ConfigBuilder::Add(std::string_view templateText, std::string& out) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = templateText.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        std::string_view line = templateText.substr(start, lf + 1 - start);
        if (unfinishedLine_.empty()) {
            AddLine(line, out);
        } else {
            unfinishedLine_.append(line);
            AddLine(unfinishedLine_, out);
            unfinishedLine_.clear();
        }
    }
    unfinishedLine_.append(templateText.substr(start));
}

void ConfigBuilder::Finish(std::string& out) {
    if (!unfinishedLine_.empty()) AddLine(unfinishedLine_, out);
    unfinishedLine_.clear();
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
