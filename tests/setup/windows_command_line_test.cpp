// Writing arguments into a Windows command line and splitting it back as the C runtime does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rules/windows_command_line.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace kavrel {
namespace {

using Parts = std::vector<std::string>;

// Needs at least one part. The program name goes through its own quoting because it is split by
// other rules than the arguments: backslashes never escape there.
std::string Join(const Parts& parts) {
    std::string line = QuoteProgramName(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) line += " " + QuoteArgument(parts[i]);
    return line;
}

TEST(QuoteArgument, LeavesAPlainArgumentAsItIs) {
    // A backslash matters just before a quote, so even a trailing one needs no quoting here. Shell
    // characters such as & and | are ordinary to the C runtime's splitter.
    for (const char* plain : {"a", "C:\\kavrel\\summary.txt", "\\", "trailing\\", "-s", "a=b;c&d|e<f>g^h%i!"}) {
        EXPECT_EQ(QuoteArgument(plain), plain);
    }
}

TEST(QuoteArgument, QuotesBlanksTabsQuotesAndTheEmptyArgument) {
    // Inside quotes, n backslashes before a literal quote are written as 2n+1, and n before the
    // closing quote as 2n. In the last case the two backslashes before the blank stay two, while
    // the two at the end become four.
    const struct {
        const char* argument;
        const char* written;
    } cases[] = {
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\"b", "\"a\\\"b\""},
        {"\"", "\"\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},     // a\"b: the backslash before the quote is doubled
        {"a\\b c", "\"a\\b c\""},          // a backslash before anything else stays single
        {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},  // ... but not before the closing quote
        {"x\\\\ y\\\\", "\"x\\\\ y\\\\\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.written) << c.argument;
    EXPECT_EQ(QuoteArgumentAlways("Setup done"), "\"Setup done\"");
    EXPECT_EQ(QuoteArgumentAlways("plain"), "\"plain\"");
    // The forced quotes put the trailing backslash before a closing quote, so it is doubled,
    // although QuoteArgument leaves the same kind of argument unchanged.
    EXPECT_EQ(QuoteArgumentAlways("end\\"), "\"end\\\\\"");
}

TEST(QuoteProgramName, QuotesOnlyBlanksAndTabsAndRefusesAQuote) {
    EXPECT_EQ(QuoteProgramName("C:\\blat\\blat.exe"), "C:\\blat\\blat.exe");
    EXPECT_EQ(QuoteProgramName("C:\\Program Files\\blat\\blat.exe"), "\"C:\\Program Files\\blat\\blat.exe\"");
    // The \t before "here" is a real tab, which is what forces the quotes. The final backslash
    // stays single, unlike in an argument.
    EXPECT_EQ(QuoteProgramName("C:\\tab\there\\"), "\"C:\\tab\there\\\"") << "backslashes are literal here";
    EXPECT_EQ(QuoteProgramName(""), "\"\"");
    // Without escapes a program name cannot carry a quote, so the empty string signals refusal. It
    // stays distinct from the result for an empty name, which is a pair of quotes.
    EXPECT_EQ(QuoteProgramName("blat\".exe"), "");
}

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
    const struct {
        const char* line;
        Parts parts;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"prog", {"prog"}},
        {"  prog\ta  b\t", {"prog", "a", "b"}},
        {"prog \"abc\" d e", {"prog", "abc", "d", "e"}},
        {"prog a\\\\b d\"e f\"g h", {"prog", "a\\\\b", "de fg", "h"}},
        {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
        {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
        {"prog \"\" \"\"", {"prog", "", ""}},
        {"prog a\"b\"\" c d", {"prog", "ab\" c d"}},  // "" inside quotes: a quote, still quoted
        {"prog \"\"\"\" x", {"prog", "\"", "x"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog trailing\\", {"prog", "trailing\\"}},
        {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        {"C:\\dir\\\" a", {"C:\\dir\\ a"}},  // the program name has no escapes: the quote opens
        {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},
        {"pro\"g r\"am x", {"prog ram", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.parts) << c.line;
}

TEST(WindowsCommandLine, SplittingGivesBackWhatWasQuoted) {
    const Parts cases[] = {
        {"prog"},
        {"C:\\Program Files\\blat.exe", "a b", "", "\"", "\\", "\\\\", "\\\"", "end\\", "two words\\\\"},
        {"p", "\"quoted\"", "a\\\\\"b", " lead", "trail ", "\t", "\\\" \\"},
        {"p", "x@example.com\" -attach \"secret", "-t", "\"\" \"\""},
    };
    // Compares the split parts with the originals rather than the line's spelling, so the quoting
    // may change its form as long as the arguments survive.
    for (const auto& parts : cases) EXPECT_EQ(SplitCommandLine(Join(parts)), parts) << Join(parts);

    // Arguments drawn from the characters that matter, many times over.
    std::mt19937 random(1996);
    // The backslash is listed twice to make runs of backslashes, also in front of quotes, more
    // frequent. The generator's fixed seed makes a failing round repeatable.
    const char alphabet[] = {'a', ' ', '\t', '"', '\\', '\\', 'b'};
    for (int round = 0; round < 2000; ++round) {
        Parts parts{"prog"};
        // Counting down to and including 0 gives one to five arguments, so parts.back() below is
        // an argument and not the program name.
        for (int n = random() % 5; n >= 0; --n) {
            std::string argument;
            // Lengths run from 0 to 7, so empty arguments occur as well.
            for (int length = random() % 8; length > 0; --length) argument += alphabet[random() % sizeof alphabet];
            parts.push_back(argument);
        }
        ASSERT_EQ(SplitCommandLine(Join(parts)), parts) << Join(parts);
        // Forced quoting is tested on the last argument alone, behind a plain program name.
        Parts quotedAlways = SplitCommandLine("prog " + QuoteArgumentAlways(parts.back()));
        ASSERT_EQ(quotedAlways, (Parts{"prog", parts.back()})) << parts.back();
    }
}

#ifdef _WIN32
// The system's own splitter agrees on every line that the quoting writes.
TEST(WindowsCommandLine, CommandLineToArgvWAgrees) {
    const Parts cases[] = {
        {"C:\\Program Files\\blat.exe", "a b", "", "\"", "\\", "\\\"", "end\\", "two words\\\\"},
        {"p", "x@example.com\" -attach \"secret", "a\\\\\"b", "\t", "\\\" \\"},
    };
    for (const auto& parts : cases) {
        std::string line = Join(parts);
        // Widening char by char is correct because the cases are pure ASCII; other bytes would
        // need a real conversion.
        std::wstring wide(line.begin(), line.end());
        int count = 0;
        LPWSTR* split = ::CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(split, nullptr);
        Parts fromSystem;
        for (int i = 0; i < count; ++i) {
            std::wstring part(split[i]);
            // Each part is copied out before LocalFree releases the array, which holds the strings
            // in the same block.
            fromSystem.emplace_back(part.begin(), part.end());
        }
        ::LocalFree(split);
        EXPECT_EQ(fromSystem, parts) << line;
    }
}
#endif

}  // namespace
}  // namespace kavrel
