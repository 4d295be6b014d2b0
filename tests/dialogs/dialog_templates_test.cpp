// The bytes built into the POSIX library (generated from the resource script's compiled form) and
// the DLL's RT_DIALOG resources must be one and the same; the Windows run holds the generated
// arrays against the DLL, the POSIX run holds the export against the arrays.
#include <gtest/gtest.h>

#include <string>

#include "kavrelsetup_dialog_ids.h"
#include "core/dialog_templates.h"
#include "support/setup_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "kavrelsetup_dialogs.h"
#endif

namespace kavrel::test {
namespace {

constexpr int kTemplateIds[] = {IDD_REGISTRATION, IDD_SINGLE_ENTRY, IDD_WEB_SERVER};
constexpr int kOtherIds[] = {0, 1, -1, 101, 201, 300, 12031, 65536 + IDD_REGISTRATION};

std::string Bytes(const void* data, unsigned size) {
    return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

std::string Generated(int id) {
    const DialogTemplate* found = FindDialogTemplate(id);
    return found != nullptr ? Bytes(found->bytes, found->size) : std::string();
}

TEST(DialogTemplates, GeneratedTableHoldsTheThreeTemplates) {
    ASSERT_EQ(kDialogTemplateCount, 3u);
    EXPECT_EQ(Generated(IDD_REGISTRATION).size(), 1054u);
    EXPECT_EQ(Generated(IDD_SINGLE_ENTRY).size(), 362u);
    EXPECT_EQ(Generated(IDD_WEB_SERVER).size(), 850u);
    for (int id : kOtherIds) EXPECT_EQ(FindDialogTemplate(id), nullptr) << id;
}

#ifdef _WIN32

std::string Resource(HMODULE module, int id) {
    HRSRC found = ::FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(id),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    return Bytes(::LockResource(loaded), ::SizeofResource(module, found));
}

TEST(DialogTemplates, DllResourcesEqualTheBytesOfThePosixBuild) {
    Library();
    HMODULE module = ::GetModuleHandleA(KAVREL_SETUP_LIBRARY_NAME);
    ASSERT_NE(module, nullptr);
    for (int id : kTemplateIds) {
        std::string resource = Resource(module, id);
        EXPECT_FALSE(resource.empty()) << id;
        EXPECT_EQ(resource, Generated(id)) << id;
    }
}

TEST(DialogTemplates, DllDoesNotExportTheTemplateGetter) {
    EXPECT_EQ(Library().SymbolByName("KaGetDialogTemplate"), nullptr);
}

#else

TEST(DialogTemplates, ExportGivesTheCompiledTemplates) {
    auto get = reinterpret_cast<decltype(&KaGetDialogTemplate)>(Library().SymbolByName("KaGetDialogTemplate"));
    ASSERT_NE(get, nullptr);
    for (int id : kTemplateIds) {
        unsigned size = 0;
        const void* bytes = get(id, &size);
        EXPECT_EQ(Bytes(bytes, size), Generated(id)) << id;
        EXPECT_EQ(get(id, nullptr), bytes) << "the size pointer is optional";
    }
}

TEST(DialogTemplates, ExportGivesNullForOtherIds) {
    auto get = reinterpret_cast<decltype(&KaGetDialogTemplate)>(Library().SymbolByName("KaGetDialogTemplate"));
    ASSERT_NE(get, nullptr);
    for (int id : kOtherIds) {
        unsigned size = 99;
        EXPECT_EQ(get(id, &size), nullptr) << id;
        EXPECT_EQ(size, 0u) << id;
    }
}

#endif

}  // namespace
}  // namespace kavrel::test
