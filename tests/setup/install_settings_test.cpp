/*
 * Checks that ReadSettings ends a fixed-width record field at its NUL, or at the field's full
 * width when it holds none.
 */
#include "core/install_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/settings.h"

namespace kavrel {
namespace {

TEST(ReadSettings, FieldsEndAtTheirNul) {
    InstallSettings record = test::SampleSettings();
    Settings s = ReadSettings(record);
    EXPECT_EQ(s.userName, "Ann Smith");
    EXPECT_EQ(s.rootDirectory, "C:\\www\\kavrel");
    EXPECT_EQ(s.smtpServer, "smtp.example.com");
}

TEST(ReadSettings, AnUnterminatedFieldStopsAtItsWidth) {
    InstallSettings record = test::SampleSettings();
    std::memset(record.Phone, '7', sizeof record.Phone);  // runs straight into ContactEmail
    Settings s = ReadSettings(record);
    // Phone is 50 bytes wide and now has no NUL, so only the width ends the value.
    EXPECT_EQ(s.phone, std::string(50, '7'));
    EXPECT_EQ(s.contactEmail, "contact@example.com");
}

}  // namespace
}  // namespace kavrel
