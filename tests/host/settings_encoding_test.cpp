// Settings and password files as editors save them: the encodings taken, those refused by name,
// and password files that are no files at all.
#include "core/settings_encoding.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "password_file.h"
#include "core/settings_ini.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavrel::host {
namespace {

using namespace std::string_literals;

// text as UTF-16 (little- or big-endian), each char one code unit, without a byte order mark.
std::string Utf16(std::u16string_view text, bool bigEndian = false) {
    std::string bytes;
    // Goes by code units, not characters: U+1F600 arrives as the two units D83D and DE00, each
    // written in the chosen order by itself. A lone surrogate passes through unchanged, which the
    // refusal cases further down depend on.
    for (char16_t unit : text) {
        // Masking and shifting give the same bytes on a machine of either byte order: U+20AC has
        // low AC and high 20, so it is written AC 20, or 20 AC when big-endian.
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        // The braces make a string of exactly two chars, so the zero high byte of an ASCII letter
        // is kept: 'a' becomes 61 00.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

const std::string kLittleMark = "\xFF\xFE", kBigMark = "\xFE\xFF";

// A surrogate pair has to be joined before it is encoded: D83D DE00 stands for 10000 + (3D << 10)
// + 200 = 1F600 (hexadecimal), four bytes in UTF-8. Encoding the halves one by one would give six
// bytes that are not UTF-8.
TEST(DecodeFileText, TakesUtf8AndUtf16WithItsMarkAsUtf8) {
    struct Case {
        const char* what;
        // A std::string rather than a char pointer, because UTF-16 is full of zero bytes at which
        // a C string would end.
        std::string bytes;
        // A hex escape takes every hex digit after it, so the expected bytes of a😀b are split
        // before the "b"; unsplit, \x80b would be read as one number.
        std::string text;
    } cases[] = {
        {"UTF-8 as it stands", "UserName = Zo\xC3\xAB\r\n", "UserName = Zo\xC3\xAB\r\n"},
        {"a code page's bytes as they stand", "UserName = Zo\xEB\n", "UserName = Zo\xEB\n"},
        {"the UTF-8 mark dropped", "\xEF\xBB\xBFUserName = a\n", "UserName = a\n"},
        {"empty", "", ""},
        {"UTF-16 little-endian", kLittleMark + Utf16(u"UserName = Zo\u00EB\r\n"), "UserName = Zo\xC3\xAB\r\n"},
        {"UTF-16 big-endian", kBigMark + Utf16(u"UserName = Zo\u00EB\r\n", true), "UserName = Zo\xC3\xAB\r\n"},
        {"three UTF-8 bytes", kLittleMark + Utf16(u"\u20AC\u0416"), "\xE2\x82\xAC\xD0\x96"},
        {"a surrogate pair", kLittleMark + Utf16(u"a\U0001F600b"), "a\xF0\x9F\x98\x80" "b"},
        {"a surrogate pair, big-endian", kBigMark + Utf16(u"\U0001F600", true), "\xF0\x9F\x98\x80"},
        {"only the mark", kLittleMark, ""},
        // A NUL character is the reader's to refuse, by its line, as in any other file.
        {"a NUL character", kLittleMark + Utf16(u"a\0b"s), "a\0b"s},
        {"a stray NUL in UTF-8", "UserName = a\0b\n"s, "UserName = a\0b\n"s},
    };
    for (const Case& c : cases) {
        DecodedText decoded = DecodeFileText(c.bytes);
        EXPECT_EQ(decoded.error, "") << c.what;
        EXPECT_EQ(decoded.text, c.text) << c.what;
    }
}

// The messages name no file, so a caller can put its own name in front. Recognising unmarked
// UTF-16 cannot depend on a zero in every pair of bytes: in the Company case three of the fourteen
// characters are U+0416, bytes 16 04.
TEST(DecodeFileText, RefusesWhatItRecognisesButCannotTakeByName) {
    // Ends the messages about an encoding that is not taken. A marked UTF-16 file that is damaged
    // gets a message of its own without this advice.
    const std::string saveAs = ": save it as UTF-8 or as Unicode";
    struct Case {
        const char* what;
        // The little-endian UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the
        // longer one has to be recognised first; otherwise the file would pass for UTF-16 that
        // starts with a NUL character.
        std::string bytes;
        std::string error;
    } cases[] = {
        {"UTF-16 without a mark", Utf16(u"UserName = a\r\n"), "is saved as UTF-16 without a byte-order mark" + saveAs},
        {"big-endian without a mark", Utf16(u"UserName = a\r\n", true),
         "is saved as UTF-16 without a byte-order mark" + saveAs},
        {"a few non-ASCII characters", Utf16(u"Company = \u0416\u0416\u0416\n"),
         "is saved as UTF-16 without a byte-order mark" + saveAs},
        {"UTF-32 little-endian", "\xFF\xFE\0\0a\0\0\0"s, "is saved as UTF-32" + saveAs},
        {"UTF-32 big-endian", "\0\0\xFE\xFF\0\0\0a"s, "is saved as UTF-32" + saveAs},
        {"UTF-32 without a mark", "a\0\0\0=\0\0\0b\0\0\0"s, "is saved as UTF-32 without a byte-order mark" + saveAs},
        {"an odd number of bytes", kLittleMark + Utf16(u"a=b") + "\n",
         "is saved as UTF-16 but ends in half a character (it has an odd number of bytes)"},
        {"a high surrogate alone", kLittleMark + Utf16(u"a\nb\xD83D" u"c"),
         "line 2: holds half of a UTF-16 surrogate pair, which is no character"},
        {"a low surrogate alone", kLittleMark + Utf16(u"\xDE00"),
         "line 1: holds half of a UTF-16 surrogate pair, which is no character"},
        {"a high surrogate at the end", kBigMark + Utf16(u"a\xD83D", true),
         "line 1: holds half of a UTF-16 surrogate pair, which is no character"},
    };
    for (const Case& c : cases) {
        DecodedText decoded = DecodeFileText(c.bytes);
        EXPECT_EQ(decoded.error, c.error) << c.what;
        // Nothing decoded before the fault is handed out: the text "a", line feed, "b" ahead of
        // the lone surrogate is dropped too.
        EXPECT_EQ(decoded.text, "") << c.what;
    }
}

// ParseIni is given the raw bytes and decodes them itself, so its callers pass a file on as it was
// read.
TEST(DecodeFileText, TheSettingsReaderTakesAUnicodeFileAsItsUtf8Twin) {
    const std::u16string text = u"[Settings]\r\nUserName = Zo\u00EB\r\nCompany = \" Acme \"\r\n";
    IniFile utf8 = ParseIni("[Settings]\r\nUserName = Zo\xC3\xAB\r\nCompany = \" Acme \"\r\n");
    for (const std::string& bytes : {kLittleMark + Utf16(text), kBigMark + Utf16(text, true)}) {
        IniFile file = ParseIni(bytes);
        ASSERT_EQ(file.error, "");
        // Has to stop the test on a difference, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(file.entries.size(), utf8.entries.size());
        for (std::size_t i = 0; i < file.entries.size(); ++i) {
            EXPECT_EQ(file.entries[i].key, utf8.entries[i].key);
            EXPECT_EQ(file.entries[i].value, utf8.entries[i].value);
            // Later messages quote these line numbers, so a line end of four bytes in UTF-16 must
            // still count as one line.
            EXPECT_EQ(file.entries[i].line, utf8.entries[i].line);
        }
    }
    EXPECT_EQ(ParseIni(kLittleMark + Utf16(u"UserName = a\r\nno equals sign\r\n")).error,
              "line 2: expected Key = Value, found \"no equals sign\"");
    // A decoding error comes through without a "line N:" in front, as no line has been read at
    // that point.
    EXPECT_EQ(ParseIni(Utf16(u"UserName = a\r\n")).error,
              "is saved as UTF-16 without a byte-order mark: save it as UTF-8 or as Unicode");
}

// The second argument names the file in a decoding error. Refusals of the password itself, such as
// the line break at the end of this test, do not use it.
TEST(PasswordFromFileBytes, ReadsTheFileAsItsEditorSavedIt) {
    EXPECT_EQ(PasswordFromFileBytes(kLittleMark + Utf16(u"s3cr\u00E9t\r\n"), "pw").password, "s3cr\xC3\xA9t");
    EXPECT_EQ(PasswordFromFileBytes("\xEF\xBB\xBFsecret\n", "pw").password, "secret");
    // FF is half a mark: without FE after it the bytes are taken as they stand, FF included.
    EXPECT_EQ(PasswordFromFileBytes("\xFF" "secret\n", "pw").password, "\xFF" "secret") << "a code page's bytes";
    EXPECT_EQ(PasswordFromFileBytes(Utf16(u"secret\r\n"), "the password file pw.txt").error,
              "the password file pw.txt is saved as UTF-16 without a byte-order mark: save it as UTF-8 or as Unicode");
    // One line end is dropped after decoding, the one behind "two"; the one behind "one" remains
    // and is refused.
    EXPECT_EQ(PasswordFromFileBytes(kLittleMark + Utf16(u"one\r\ntwo\r\n"), "pw").error,
              "the password holds a line break");
}

// Reading a device or a pipe waits for input that may never come (a serial port, the console,
// a pipe nobody writes), or never ends (/dev/zero): each is refused before it is opened.
TEST(ReadPasswordFile, TakesOnlyARegularFile) {
    test::TempDir dir;
    // Saved as UTF-16 so that the read has to go through the decoding as well, not just through
    // the check of the file's kind.
    test::WriteFile(dir / "pw.txt", kLittleMark + Utf16(u"secret\r\n"));
    PasswordText read = ReadPasswordFile(dir / "pw.txt");
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.password, "secret");

    const std::string notAFile = "it is not a regular file but a device, a pipe or a socket";
    struct Case {
        std::string path;
        std::string error;  // what the message holds after "cannot read the password file PATH: "
    } cases[] = {
        {dir.path().string(), "it is a folder"},
        {dir / "missing.txt", ""},  // the system's own words
#ifdef _WIN32
        {"COM1", "the name \"COM1\" is a Windows device name"},
        {"\\\\.\\COM1", "the path starts with \\\\.\\, which names a device"},
        {"\\\\?\\C:\\pw.txt", "the path starts with \\\\?\\"},
        {"NUL", "the name \"NUL\" is a Windows device name"},
        {"con", "the name \"con\" is a Windows device name"},
        {"C:\\pw\\AUX", "the name \"AUX\" is a Windows device name"},
        {dir / "LPT1.txt", "the name \"LPT1.txt\" is a Windows device name"},
#else
        {"/dev/null", notAFile},
        {"/dev/zero", notAFile},
#endif
    };
    for (const Case& c : cases) {
        PasswordText refused = ReadPasswordFile(c.path);
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the expected text. What follows is left open, which lets the missing file
        // pass with an empty expectation whatever the system says about it.
        EXPECT_EQ(refused.error.rfind("cannot read the password file " + c.path + ": " + c.error, 0), 0u)
            << refused.error;
        EXPECT_EQ(refused.password, "");
    }
#ifndef _WIN32
    // Opening a pipe waits for its writer: the refusal comes first.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Nobody writes to this pipe, so an implementation that opened it first would hang here rather
    // than fail. The whole message is compared, including the advice at its end that the loop
    // above leaves open.
    EXPECT_EQ(ReadPasswordFile(dir / "pipe").error,
              "cannot read the password file " + (dir / "pipe") + ": " + notAFile + "; name the file itself");
#endif
}

}  // namespace
}  // namespace kavrel::host
