// Windows text-mode file conventions, applied to bytes so that every platform reads and writes
// the product's files the same way.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// A text-mode read of a file that arrives in pieces: CR LF becomes LF, a lone CR stays, and
// Ctrl-Z ends the data.
class TextModeDecoder {
public:
    // Appends the text of the next piece of the file to text.
    void Add(std::string_view fileBytes, std::string& text);
    // The end of the file: a CR held back at the end of the last piece was a lone one.
    void Finish(std::string& text);

private:
    bool carriageReturnHeld_ = false;
    bool ended_ = false;
};

// As a text-mode read delivers a whole file.
std::string DecodeTextMode(std::string_view fileBytes);

// As a text-mode write stores text: every LF is stored as CR LF; nothing else changes.
void AppendTextMode(std::string_view text, std::string& fileBytes);
std::string EncodeTextMode(std::string_view text);

}  // namespace kavrel
