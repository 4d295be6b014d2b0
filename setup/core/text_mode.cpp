/*
 * Converts between file bytes and text with bare line feeds. The decoder takes a file in pieces
 * and carries two facts from one piece to the next: a CR whose successor is not yet known, and
 * whether Ctrl-Z has been met. Finish must follow the last Add, or a held CR is lost; the end mark
 * is never reset, so each file needs its own decoder.
 */
#include "core/text_mode.h"

namespace kavrel {

void TextModeDecoder::Add(std::string_view fileBytes, std::string& text) {
    if (ended_) return;
    std::string_view::size_type ctrlZ = fileBytes.find('\x1A');
    if (ctrlZ != std::string_view::npos) {
        // The Ctrl-Z itself is dropped along with everything after it.
        fileBytes = fileBytes.substr(0, ctrlZ);
        ended_ = true;
    }
    if (carriageReturnHeld_) {
        carriageReturnHeld_ = false;
        // An empty piece says nothing about what follows the CR, so it stays held.
        if (fileBytes.empty() && !ended_) {
            carriageReturnHeld_ = true;
            return;
        }
        // Before an LF the held CR is dropped; before any other byte, or right before Ctrl-Z, it
        // was a lone one and is written.
        if (fileBytes.empty() || fileBytes.front() != '\n') text.push_back('\r');
    }
    // A CR that ends the piece may be the first half of a CR LF that the next piece completes.
    if (!ended_ && !fileBytes.empty() && fileBytes.back() == '\r') {
        carriageReturnHeld_ = true;
        fileBytes.remove_suffix(1);
    }
    std::size_t start = 0;
    for (std::size_t cr; (cr = fileBytes.find('\r', start)) != std::string_view::npos; start = cr + 1) {
        bool pairedWithLf = cr + 1 < fileBytes.size() && fileBytes[cr + 1] == '\n';
        // For a, CR, LF, b this appends "a" and the LF leaves with the next slice; for a, CR, b it
        // appends the CR too.
        text.append(fileBytes.substr(start, pairedWithLf ? cr - start : cr + 1 - start));
    }
    text.append(fileBytes.substr(start));
}

void TextModeDecoder::Finish(std::string& text) {
    if (carriageReturnHeld_) text.push_back('\r');
    carriageReturnHeld_ = false;
}

std::string DecodeTextMode(std::string_view fileBytes) {
    std::string text;
    text.reserve(fileBytes.size());
    TextModeDecoder decoder;
    decoder.Add(fileBytes, text);
    decoder.Finish(text);
    return text;
}

// A CR already in front of an LF is kept, so CR LF in the text is stored as CR CR LF.
void AppendTextMode(std::string_view text, std::string& fileBytes) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        fileBytes.append(text.substr(start, lf - start));
        fileBytes.append("\r\n");
    }
    fileBytes.append(text.substr(start));
}

std::string EncodeTextMode(std::string_view text) {
    std::string bytes;
    // Leaves room for one added CR per 16 characters; text with shorter lines just makes the
    // string grow.
    bytes.reserve(text.size() + text.size() / 16);
    AppendTextMode(text, bytes);
    return bytes;
}

}  // namespace kavrel
