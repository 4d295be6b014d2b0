#include "core/setting_fields.h"

namespace kavrel::host {
namespace {

#define KAVREL_FIELD(name, isDirectory, required, inScriptHeader, writtenInto)                           \
    SettingField {                                                                                      \
        #name, offsetof(InstallSettings, name), sizeof(InstallSettings::name), isDirectory, required, \
            inScriptHeader, writtenInto                                                                \
    }

// The installation directory and the root are where this host writes; the rest may stay empty
// (the base directory is only reported, the mailer's folder only read). The root names the
// configuration in every script's header.
constexpr std::array<SettingField, 13> kFields{{
    KAVREL_FIELD(BaseDirectory, true, false, false, false),
    KAVREL_FIELD(InstallationDirectory, true, true, false, true),
    KAVREL_FIELD(RootDirectory, true, true, true, true),
    KAVREL_FIELD(HostField1, false, false, false, false),
    KAVREL_FIELD(MailerDirectory, true, false, false, false),
    KAVREL_FIELD(ImageUrl, false, false, false, false),
    KAVREL_FIELD(UserName, false, false, false, false),
    KAVREL_FIELD(Company, false, false, false, false),
    KAVREL_FIELD(Phone, false, false, false, false),
    KAVREL_FIELD(ContactEmail, false, false, false, false),
    KAVREL_FIELD(AdminEmail, false, false, false, false),
    KAVREL_FIELD(HostField2, false, false, false, false),
    KAVREL_FIELD(SmtpServer, false, false, false, false),
}};

#undef KAVREL_FIELD

}  // namespace

const std::array<SettingField, 13>& SettingFields() { return kFields; }

const SettingField* FindSettingField(std::string_view name) {
    for (const SettingField& field : kFields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

char* FieldIn(InstallSettings& record, const SettingField& field) {
    return reinterpret_cast<char*>(&record) + field.offset;
}

const char* FieldIn(const InstallSettings& record, const SettingField& field) {
    return reinterpret_cast<const char*>(&record) + field.offset;
}

}  // namespace kavrel::host
