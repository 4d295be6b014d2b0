/*
 * Checks the conversion between bytes in a file and the text a Windows text-mode stream would give
 * for them. DecodeTextMode and EncodeTextMode are compared with tables of expected results.
 * TextModeDecoder, which takes the file in pieces, is then held to the whole-file decoder's
 * answer, with Add called per piece and Finish once at the end.
 */
#include "core/text_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrel {
namespace {

using namespace std::string_literals;

TEST(DecodeTextMode, ReadsAsAWindowsTextStream) {
    struct Case {
        std::string file, text;
    };
    // A carriage return is dropped just when a line feed follows directly, so \r\r\n keeps its
    // first one. The literal is split after \x1A because the d of "dropped" would otherwise be
    // read as another hex digit, and the s suffix keeps the text behind the embedded NUL.
    for (const Case& c : {Case{"", ""}, Case{"a\r\nb\r\n", "a\nb\n"}, Case{"a\nb", "a\nb"},
                          Case{"lone\rcr\r", "lone\rcr\r"}, Case{"a\r\r\nb", "a\r\nb"},
                          Case{"kept\x1A" "dropped\r\n", "kept"}, Case{"\x1A", ""},
                          Case{"nul\0inside\r\n"s, "nul\0inside\n"s}}) {
        EXPECT_EQ(DecodeTextMode(c.file), c.text);
    }
}

TEST(EncodeTextMode, StoresEveryLineFeedAsCrLf) {
    struct Case {
        std::string text, file;
    };
    // A carriage return already in the text gets no special treatment, so \r\n is stored as
    // \r\r\n.
    for (const Case& c : {Case{"", ""}, Case{"a\nb\n", "a\r\nb\r\n"}, Case{"no end", "no end"},
                          Case{"a\r\n", "a\r\r\n"}, Case{"\n\n", "\r\n\r\n"}}) {
        EXPECT_EQ(EncodeTextMode(c.text), c.file);
    }
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// A file read in two pieces, split at every point, decodes as the whole file does.
TEST(TextModeDecoder, PiecesSplitAnywhereDecodeAsTheWhole) {
    for (std::string file : {std::string("a\r\nb\r\rc\r"), std::string("\r\n\r\n"), std::string("x\r\x1A" "y\r\n"),
                             std::string("\r"), std::string("ab\r\n\x1A\r\n")}) {
        // Both ends are included, so an empty first piece and an empty last piece are tried too. A
        // split between \r and \n requires the decoder to hold the \r back until it sees what
        // follows.
        for (std::size_t split = 0; split <= file.size(); ++split) {
            std::string text;
            TextModeDecoder decoder;
            decoder.Add(std::string_view(file).substr(0, split), text);
            decoder.Add(std::string_view(file).substr(split), text);
            // Releases a carriage return still held at the end of input, as for the file that is a
            // single \r.
            decoder.Finish(text);
            EXPECT_EQ(text, DecodeTextMode(file)) << "split at " << split;
        }
    }
}

TEST(TextModeDecoder, NothingAfterCtrlZ) {
    std::string text;
    TextModeDecoder decoder;
    // The held \r is followed by Ctrl-Z rather than a line feed, so it counts as text and must
    // come out.
    decoder.Add("one\r", text);
    decoder.Add("\x1A", text);
    decoder.Add("two\r\n", text);
    decoder.Finish(text);
    EXPECT_EQ(text, "one\r");
}

}  // namespace
}  // namespace kavrel
