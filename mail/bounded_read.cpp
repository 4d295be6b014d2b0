#include "bounded_read.h"

#include "os/file_system.h"

namespace kavrel::mail {

BoundedRead ReadFileUpTo(const std::string& path, std::size_t limit) {
    constexpr std::size_t kPiece = 64 * 1024;
    BoundedRead read;
    kavrel::os::FileReader reader(path);
    if ((read.error = reader.error()) != 0) return read;
    std::string piece;
    for (;;) {
        if ((read.error = reader.ReadPiece(piece, kPiece)) != 0 || piece.empty()) break;
        if (piece.size() > limit - read.bytes.size()) {
            read.tooLarge = true;
            break;
        }
        read.bytes += piece;
    }
    if (read.error != 0 || read.tooLarge) std::string().swap(read.bytes);
    return read;
}

}  // namespace kavrel::mail
