// The library as a host binds it: by name everywhere, by ordinal on Windows.
#include <gtest/gtest.h>

#include "support/setup_library.h"

namespace kavrel::test {
namespace {

// The index is the ordinal, so the two nulls in front keep KaInstallKavrelFile at 2; the loops
// below run from 2 to 8 and have to move with the table.
constexpr const char* kExportsByOrdinal[] = {
    nullptr,  // ordinal 0: unused
    nullptr,  // ordinal 1: not exported
    "KaInstallKavrelFile",
    "KaInstallBootStrap",
    "KaBuildConfigFile",
    "KaStorePassword",
    "KaSilentExec",
    "KaCreateInstallSummaryFile",
    "KaMailSummaryFile",
};

TEST(ExportTable, EveryOperationBindsByItsName) {
    for (unsigned ordinal = 2; ordinal <= 8; ++ordinal) {
        EXPECT_NE(Library().SymbolByName(kExportsByOrdinal[ordinal]), nullptr) << kExportsByOrdinal[ordinal];
    }
    EXPECT_EQ(Library().SymbolByName("NormalizeSlashes"), nullptr) << "internals stay private";
}

#ifdef _WIN32
TEST(ExportTable, OrdinalsTwoToEightBindTheOperations) {
    // 1 and 9 sit just outside the exported range, one on either side.
    EXPECT_EQ(Library().SymbolByOrdinal(1), nullptr);
    EXPECT_EQ(Library().SymbolByOrdinal(9), nullptr);
    for (unsigned ordinal = 2; ordinal <= 8; ++ordinal) {
        void* byOrdinal = Library().SymbolByOrdinal(ordinal);
        // Checked on its own because two failed lookups would compare equal below.
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        EXPECT_EQ(byOrdinal, Library().SymbolByName(kExportsByOrdinal[ordinal])) << ordinal;
    }
}
#endif

}  // namespace
}  // namespace kavrel::test
