// The webmaster password's access list on Windows, read back from the file.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>

#include "os/file_access.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

struct AccessList {
    bool isProtected = false;
    std::set<std::string> allowed;  // "SID:mask"
};

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text)) return "?";
    std::string result = text;
    ::LocalFree(text);
    return result;
}

AccessList ReadAccessList(const std::string& path) {
    AccessList list;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string name = path;
    EXPECT_EQ(::GetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            list.allowed.insert("not an allow entry");
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        list.allowed.insert(SidText(&allowed->SidStart) + ":" + std::to_string(allowed->Mask));
    }
    ::LocalFree(descriptor);
    return list;
}

// Wine keeps no access list of a file's own: it turns one into the Unix mode bits and makes the
// list it reports from them, so only "nobody else" survives the round trip there.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

TEST(SecretFile, WithAReaderGetsAProtectedListOfAdministratorsSystemAndTheReader) {
    test::TempDir dir;
    std::string path = (dir.path() / "kavrel.pwd").string();
    test::WriteFile(path, "secret");
    ASSERT_NE(ReadAccessList(path).allowed.count("S-1-1-0:" + std::to_string(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE)),
              0u) << "a new file is readable by everyone to begin with";
    std::string who;
    ASSERT_EQ(os::MakeSecret(path, "Users", false, who), 0);
    AccessList list = ReadAccessList(path);
    EXPECT_EQ(who, "Administrators, SYSTEM and Users");
    if (UnderWine()) {
        for (const std::string& entry : list.allowed) EXPECT_NE(entry.rfind("S-1-1-0:", 0), 0u) << entry;
        return;
    }
    EXPECT_TRUE(list.isProtected) << "nothing the folder grants reaches the file";
    // Administrators and SYSTEM: full control; Users (S-1-5-32-545): read.
    EXPECT_EQ(list.allowed, (std::set<std::string>{"S-1-5-32-544:" + std::to_string(FILE_ALL_ACCESS),
                                                   "S-1-5-18:" + std::to_string(FILE_ALL_ACCESS),
                                                   "S-1-5-32-545:" + std::to_string(FILE_GENERIC_READ)}));
}

TEST(SecretFile, WithoutAReaderKeepsWhatItInherits) {
    test::TempDir dir;
    std::string path = (dir.path() / "kavrel.pwd").string();
    test::WriteFile(path, "secret");
    AccessList before = ReadAccessList(path);
    std::string who;
    ASSERT_EQ(os::MakeSecret(path, "", false, who), 0);
    AccessList after = ReadAccessList(path);
    EXPECT_EQ(after.isProtected, before.isProtected);
    EXPECT_EQ(after.allowed, before.allowed);
    EXPECT_NE(who.find("inherits"), std::string::npos) << who;
}

TEST(SecretFile, AReaderTheSystemDoesNotKnowIsNamed) {
    EXPECT_NE(os::CheckReader("no-such-account-kavrel").find("no-such-account-kavrel"), std::string::npos);
    EXPECT_EQ(os::CheckReader("Users"), "");
}

}  // namespace
}  // namespace kavrel
