// Whole files handled in pieces, built from the layer's own readers and writers alike on every
// system, so that memory stays the same whatever the files' size.
#include <algorithm>
#include <cstring>

#include "os/file_system.h"

namespace kavrel::os {
namespace {

// Large enough for few calls, small beside any configuration.
constexpr std::size_t kComparedPiece = 256 * 1024;

// A reader's bytes not yet compared.
struct Pending {
    FileReader& reader;
    std::string piece;
    std::size_t used = 0;
    bool ended = false;

    // Reads on when everything read so far is compared; 0 or the read's error.
    int Refill() {
        if (ended || used < piece.size()) return 0;
        used = 0;
        int error = reader.ReadPiece(piece, kComparedPiece);
        ended = error == 0 && piece.empty();
        return error;
    }
    std::size_t Left() const { return piece.size() - used; }
};

}  // namespace

int CopySource::CopyOver(const std::string& target) {
    FileReplacement replacement(target);
    replacement.WriteCopyOf(*this);
    return replacement.Commit();
}

ContentComparison CompareContent(const std::string& first, const std::string& second) {
    FileReader firstReader(first);
    if (firstReader.error() != 0) return {firstReader.error(), false};
    FileReader secondReader(second);
    if (secondReader.error() != 0) return {secondReader.error(), false};
    Pending a{firstReader, {}, 0, false};
    Pending b{secondReader, {}, 0, false};
    for (;;) {
        if (int error = a.Refill()) return {error, false};
        if (int error = b.Refill()) return {error, false};
        // Each has bytes left or has ended, so one that ended while the other has not is shorter.
        if (a.ended || b.ended) return {0, a.ended && b.ended};
        std::size_t n = std::min(a.Left(), b.Left());
        if (std::memcmp(a.piece.data() + a.used, b.piece.data() + b.used, n) != 0) return {0, false};
        a.used += n;
        b.used += n;
    }
}

}  // namespace kavrel::os
