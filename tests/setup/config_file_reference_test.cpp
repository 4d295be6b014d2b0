// KaBuildConfigFile copies runs of plain CR LF lines from the read buffer to the output as they
// are, and only the rest goes through the text-mode read, the builder and the text-mode write;
// the file it writes must be what that whole pipeline makes of the template in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/config_builder.h"
#include "core/text_mode.h"
#include "support/files.h"
#include "support/settings.h"
#include "support/setup_library.h"
#include "support/temp_dir.h"

namespace kavrel::test {
namespace {

// The export reads its template 256 KiB at a time; each case puts its bytes across that boundary
// or well inside the first piece.
constexpr std::size_t kPiece = 256 * 1024;

std::string FillerUpTo(std::size_t size) {
    std::string filler;
    while (filler.size() + 12 + 4 <= size) filler += "my $x = 1;\r\n";
    filler += "#" + std::string(size - filler.size() - 3, 'y') + "\r\n";
    return filler;
}

TEST(ConfigFileReference, PlainRunsCopiedAsTheyAreBuildAsThePipeline) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"variable line", "$your_name\r\n"},
        {"CR LF split", "\r\n$kavrelRoot\r\n"},
        {"bare line feeds", "plain\nbare lf\r\n$sm_loc\n\n$imageURL\r\n"},
        {"lone CRs", "a\r\r\n$\r\n\r$your_name\r\nb\rc\r\n"},
        {"Ctrl-Z", "x\r\n\x1A$your_name\r\nmore\r\n"},
        {"Ctrl-Z inside a line", "x\r\x1A\r\n$your_name\r\n"},
        {"$ not at a line start", "$$your_name\r\n $imageURL\r\nq$sm_loc\r\n"},
        {"variable line without line end", "1;\r\n$company_name"},
        {"CR at the very end", "1;\r\n$company_name\r"},
        {"plain line without line end", "1;\r\nlast"},
    };
    TempDir dir;
    const std::string templatePath = dir / "kavrel.tpl";
    const std::string configPath = dir / "kavrel.cfg";
    InstallSettings expectedRecord = SampleSettings();
    const Settings settings = ReadSettings(expectedRecord);
    for (const Case& c : cases) {
        for (std::size_t before : {1, 2, 3, 11, 12, 40, 1000}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(before) + " bytes before the boundary");
            const std::string templateBytes = FillerUpTo(kPiece - before) + c.bytes;
            const std::string expected = EncodeTextMode(BuildConfig(DecodeTextMode(templateBytes), settings).text);
            WriteFile(templatePath, templateBytes);
            std::filesystem::remove(configPath);  // a fresh build each time, with no backups piling up
            InstallSettings record = SampleSettings();
            ASSERT_EQ(Library()->buildConfigFile(templatePath.c_str(), configPath.c_str(), &record), 0);
            const std::string built = ReadFile(configPath);
            // Not EXPECT_EQ: a failure would print a quarter of a megabyte.
            ASSERT_TRUE(built == expected) << "the configuration differs from the template built whole, from byte "
                                           << std::mismatch(built.begin(), built.end(), expected.begin(), expected.end()).first - built.begin();
        }
    }
}

}  // namespace
}  // namespace kavrel::test
