/*
 * Turns a file's raw bytes into text without a byte order mark, or into an error worded to follow
 * the file's name. A mark at the start decides first: UTF-8 loses it, UTF-16 is converted, UTF-32
 * is refused. Without a mark, the pattern of NUL bytes gives away wide encodings, which are
 * refused too. Whatever remains is passed on byte for byte, with no check that it is valid UTF-8.
 */
#include "core/settings_encoding.h"

namespace kavrel::host {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF"sv;
// Before UTF-16's: a UTF-32 little-endian mark begins with the UTF-16 one.
constexpr std::string_view kUtf32LittleMark = "\xFF\xFE\0\0"sv;
// The sv suffix keeps the NULs. Built from a plain C string, this mark would end at its first byte
// and be empty, and every file would seem to start with it.
constexpr std::string_view kUtf32BigMark = "\0\0\xFE\xFF"sv;
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE"sv;
constexpr std::string_view kUtf16BigMark = "\xFE\xFF"sv;

constexpr const char* kSaveAs = ": save it as UTF-8 or as Unicode";

// substr stops at the end of bytes, so a file shorter than the mark just compares unequal.
bool StartsWith(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

DecodedText Refused(std::string error) { return {{}, std::move(error)}; }

// The lead byte's high bits tell the length and each further byte carries six bits: U+20AC becomes
// E2 82 AC. The range of c is not checked here; FromUtf16 passes no surrogates.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

DecodedText FromUtf16(std::string_view bytes, bool bigEndian) {
    auto unit = [&](std::size_t at) {
        unsigned first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? first << 8 | second : second << 8 | first;
    };
    DecodedText decoded;
    decoded.text.reserve(bytes.size());
    int line = 1;
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        char32_t c = unit(at);
        if (c >= 0xD800 && c <= 0xDFFF) {
            // low stays 0 when c is itself a low half or no whole unit follows, so the one range
            // test below refuses both cases as well as a wrong second unit.
            char32_t low = c <= 0xDBFF && at + 3 < bytes.size() ? unit(at + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                return Refused("line " + std::to_string(line) +
                               ": holds half of a UTF-16 surrogate pair, which is no character");
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        AppendUtf8(c, decoded.text);
        if (c == '\n') ++line;
    }
    // The loop takes whole units only, so a byte is left over exactly when the length is odd.
    if (at < bytes.size()) {
        return Refused("is saved as UTF-16 but ends in half a character (it has an odd number of bytes)");
    }
    return decoded;
}

// Whether at least half of the file's units of width bytes hold a non-NUL byte at side and NULs
// in the rest: ASCII saved in that encoding and byte order.
bool MostlyAsciiIn(std::string_view bytes, std::size_t width, std::size_t side) {
    std::size_t units = bytes.size() / width, ascii = 0;
    for (std::size_t u = 0; u < units; ++u) {
        bool fits = true;
        for (std::size_t i = 0; i < width && fits; ++i) fits = (bytes[u * width + i] == '\0') == (i != side);
        if (fits) ++ascii;
    }
    // The test for units keeps input shorter than one unit from passing as 0 >= 0.
    return units > 0 && ascii * 2 >= units;
}

}  // namespace

DecodedText DecodeFileText(std::string_view bytes) {
    if (StartsWith(bytes, kUtf8Mark)) return {std::string(bytes.substr(kUtf8Mark.size())), {}};
    if (StartsWith(bytes, kUtf32LittleMark) || StartsWith(bytes, kUtf32BigMark)) {
        return Refused(std::string("is saved as UTF-32") + kSaveAs);
    }
    if (StartsWith(bytes, kUtf16LittleMark)) return FromUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, kUtf16BigMark)) return FromUtf16(bytes.substr(2), true);
    // Text in UTF-8 or a code page holds no NUL; one with a few is left for the reader to refuse
    // by its line.
    if (bytes.find('\0') != std::string_view::npos) {
        // Width 4 goes first: in UTF-32 "A\0\0\0" one of the two 2-byte units looks like UTF-16
        // ASCII, which is already the half that MostlyAsciiIn asks for.
        if (MostlyAsciiIn(bytes, 4, 0) || MostlyAsciiIn(bytes, 4, 3)) {
            return Refused(std::string("is saved as UTF-32 without a byte-order mark") + kSaveAs);
        }
        if (MostlyAsciiIn(bytes, 2, 0) || MostlyAsciiIn(bytes, 2, 1)) {
            return Refused(std::string("is saved as UTF-16 without a byte-order mark") + kSaveAs);
        }
    }
    return {std::string(bytes), {}};
}

}  // namespace kavrel::host
