// The text a package's immediate action hands its deferred ones: whatever the settings hold
// comes back as it went in, and text that no encoder wrote is refused rather than half-read.
#include <gtest/gtest.h>

#include "action_data.h"

namespace {

using kavrel::msi::ActionData;
using kavrel::msi::DecodeActionData;
using kavrel::msi::EncodeActionData;

TEST(MsiActionData, EveryValueComesBackAsItWentIn) {
    const ActionData cases[] = {
        {},
        {{"RootDirectory", "C:\\Kavrel\\data"}},
        {{"Company", ""}, {"UserName", "Ann Smith"}},
        {{"ImageUrl", "http://example.com/a?b=c&d==e"}},                  // '=' inside a value
        {{"Company", " Example Ltd "}, {"Phone", "\\\\server\\share\\"}},  // blanks, backslashes at the end
        {{"a\nb", "line\r\nbreaks\n"}, {"x=y", "\\n is not a line break"}},
        {{"RootDirectory", "C:\\one"}, {"RootDirectory", "C:\\two"}},      // order and repeats kept
        {{"Company", "\xc3\x84rger & S\xc3\xb6hne"}},                       // bytes above 0x7F
    };
    for (const ActionData& entries : cases) {
        std::string text = EncodeActionData(entries);
        std::optional<ActionData> back = DecodeActionData(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, entries) << text;
    }
}

TEST(MsiActionData, TextNoEncoderWroteIsRefused) {
    for (const char* text : {"RootDirectory", "RootDirectory=C:\\x", "Root=C:\\x\\", "Root=\\q\n", "a=b\r\n",
                             "=\nnoValue\n"}) {
        EXPECT_FALSE(DecodeActionData(text).has_value()) << text;
    }
}

TEST(MsiActionData, LookupAndPropertyNames) {
    ActionData entries = {{"RootDirectory", "C:\\one"}, {"RootDirectory", "C:\\two"}};
    EXPECT_EQ(kavrel::msi::ValueOf(entries, "RootDirectory"), "C:\\one");
    EXPECT_EQ(kavrel::msi::ValueOf(entries, "UserName"), "");
    EXPECT_EQ(kavrel::msi::PropertyNameOf("InstallationDirectory"), "INSTALLATIONDIRECTORY");
    EXPECT_EQ(kavrel::msi::PropertyNameOf("HostField1"), "HOSTFIELD1");
}

}  // namespace
