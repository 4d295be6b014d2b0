/*
 * Pins the byte layout of the host's settings record at compile time, then turns the record into a
 * set of string views. Nothing is copied: each view points into the record, so a later change to
 * the record's bytes shows through the views.
 */
#include "core/install_settings.h"

#include <cstddef>

// Hosts fill the record by position: the offsets are the interface.
static_assert(offsetof(InstallSettings, BaseDirectory) == 0);
static_assert(offsetof(InstallSettings, InstallationDirectory) == 255);
// Each offset is the sum of the widths before it, here 255 + 255 = 510, so resizing or moving one
// field fails the build at the fields after it.
static_assert(offsetof(InstallSettings, RootDirectory) == 510);
static_assert(offsetof(InstallSettings, HostField1) == 765);
static_assert(offsetof(InstallSettings, MailerDirectory) == 1020);
static_assert(offsetof(InstallSettings, ImageUrl) == 1275);
static_assert(offsetof(InstallSettings, UserName) == 1425);
static_assert(offsetof(InstallSettings, Company) == 1525);
static_assert(offsetof(InstallSettings, Phone) == 1625);
static_assert(offsetof(InstallSettings, ContactEmail) == 1675);
static_assert(offsetof(InstallSettings, AdminEmail) == 1775);
static_assert(offsetof(InstallSettings, HostField2) == 1875);
static_assert(offsetof(InstallSettings, SmtpServer) == 1925);
static_assert(sizeof(InstallSettings) == 2180);
// With an alignment of 1 the compiler adds no padding and the record may start at any address in
// the host's memory.
static_assert(alignof(InstallSettings) == 1);

namespace kavrel {

// The two HostField members are left out on purpose, as they belong to the host. SmtpServer must
// hold a NUL, since its read has no other bound.
Settings ReadSettings(const InstallSettings& record) {
    Settings s;
    s.baseDirectory = FieldText(record.BaseDirectory);
    s.installationDirectory = FieldText(record.InstallationDirectory);
    s.rootDirectory = FieldText(record.RootDirectory);
    s.mailerDirectory = FieldText(record.MailerDirectory);
    s.imageUrl = FieldText(record.ImageUrl);
    s.userName = FieldText(record.UserName);
    s.company = FieldText(record.Company);
    s.phone = FieldText(record.Phone);
    s.contactEmail = FieldText(record.ContactEmail);
    s.adminEmail = FieldText(record.AdminEmail);
    // The last field's width is the host's: it ends at its NUL.
    s.smtpServer = std::string_view(record.SmtpServer);
    return s;
}

}  // namespace kavrel
