#include "steps/config_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/config_builder.h"
#include "os/file_system.h"
#include "core/text_mode.h"

namespace kavrel {

namespace {
constexpr std::size_t kPieceSize = 256 * 1024;

// The first byte from begin + 1 on that a text-mode read, the builder and a text-mode write would
// not give back as it is, or end: a line feed without a CR before it, or the '$' that starts a
// line (it may start a variable line). begin[-1] must not be read, so the scan starts at begin + 1.
const char* FirstChange(const char* begin, const char* end) {
    const char* p = begin + 1;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i dollar = _mm_set1_epi8('$');
    for (; end - p >= 16; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        const __m128i bareLf = _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(here, lf));
        const __m128i lineOfDollar = _mm_and_si128(_mm_cmpeq_epi8(before, lf), _mm_cmpeq_epi8(here, dollar));
        const int mask = _mm_movemask_epi8(_mm_or_si128(bareLf, lineOfDollar));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
        if ((*p == '\n' && p[-1] != '\r') || (*p == '$' && p[-1] == '\n')) return p;
    }
    return end;
}

// The length of the run of whole lines at the start of bytes that would come out unchanged:
// lines that end in CR LF and start with no '$' (so none is a variable line). bytes must start
// at a line start and hold no Ctrl-Z.
std::size_t UnchangedLines(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    if (begin == end || *begin == '$' || *begin == '\n') return 0;
    const char* change = FirstChange(begin, end);
    // Back to the end of the last line before the change; a line is short next to a piece.
    while (change != begin && change[-1] != '\n') --change;
    return static_cast<std::size_t>(change - begin);
}
}  // namespace

ConfigFileResult WriteConfigFile(const std::string& templatePath, const std::string& configPath,
                                 const Settings& settings) {
    ConfigFileResult result;
    os::FileReader source(templatePath);
    if ((result.error = source.error()) != 0) return result;

    os::FileReplacement target(configPath);
    if ((result.error = target.error()) != 0) return result;

    TextModeDecoder decoder;
    ConfigBuilder builder(settings);
    std::string piece, text, config, bytes;
    // The decoder holds nothing back, has met no Ctrl-Z, and the builder is at a line start:
    // runs of plain lines can then go from the read piece to the output as they are.
    bool atLineStart = true;
    bool sawEnd = false;
    for (;;) {
        if ((result.error = source.ReadPiece(piece, kPieceSize)) != 0) break;
        bytes.clear();
        if (piece.empty()) {
            text.clear();
            config.clear();
            decoder.Finish(text);
            builder.Add(text, config);
            builder.Finish(config);
            AppendTextMode(config, bytes);
        }
        const std::string_view all(piece);
        // Past a Ctrl-Z the read delivers nothing, which only the slow way knows.
        const std::size_t ctrlZ = std::min(all.find('\x1A'), all.size());
        for (std::size_t at = 0; at < all.size();) {
            if (atLineStart) {
                const std::size_t run = at < ctrlZ ? UnchangedLines(all.substr(at, ctrlZ - at)) : 0;
                bytes.append(all.data() + at, run);
                at += run;
                if (at == all.size()) break;
            }
            // The rest of one line, or of the piece, the slow way.
            std::size_t lf = all.find('\n', at);
            std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
            std::string_view part = all.substr(at, end - at);
            text.clear();
            config.clear();
            decoder.Add(part, text);
            builder.Add(text, config);
            AppendTextMode(config, bytes);
            if (part.find('\x1A') != std::string_view::npos) sawEnd = true;
            atLineStart = !sawEnd && part.back() == '\n';
            at = end;
        }
        if ((result.error = target.Write(bytes)) != 0 || piece.empty()) break;
    }
    result.assignsRoot = builder.assignsRoot();
    if (result.error == 0) result.error = target.Commit();
    return result;
}

}  // namespace kavrel
