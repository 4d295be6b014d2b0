#include "steps/script_file.h"

namespace kavrel {

namespace {
constexpr std::size_t kTransferSize = 64 * 1024;
}  // namespace

int WritePlacedScript(os::FileReader& source, const std::string& destination, std::string_view header) {
    os::FileReplacement target(destination);
    if (int error = target.Write(header)) return error;
    std::string piece;
    for (;;) {
        if (int error = source.ReadPiece(piece, kTransferSize)) return error;
        if (piece.empty()) return target.Commit();
        if (int error = target.Write(piece)) return error;
    }
}

}  // namespace kavrel
