// The text of a settings or password file as an editor saved it. The readers take UTF-8 (or the
// system's code page, byte for byte, as before): a file saved as UTF-16 with a byte order mark
// (Notepad's "Unicode", either byte order) is that text in UTF-8, and a UTF-8 byte order mark is
// dropped. Encodings the readers cannot take but can recognise are refused by name, so that the
// administrator learns what to change instead of hearing about the NUL bytes they bring.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::host {

struct DecodedText {
    std::string text;
    // Empty when text is usable; else what is wrong with the file, worded to follow its name:
    // "is saved as UTF-32: ..." or "line N: ...".
    std::string error;
};

// Bytes without a byte order mark and without NUL bytes are the text as they stand. A file
// without a byte order mark is taken as UTF-16 (or UTF-32) when at least half of its two-byte
// (four-byte) units are one non-NUL byte and NULs, the non-NUL byte on the same side in each:
// ASCII text so saved, whatever a few other characters bring.
DecodedText DecodeFileText(std::string_view bytes);

}  // namespace kavrel::host
