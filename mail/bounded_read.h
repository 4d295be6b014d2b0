// The file to send, read only as far as the mailer is prepared to hold it.
#pragma once

#include <cstddef>
#include <string>

namespace kavrel::mail {

struct BoundedRead {
    int error = 0;          // the system's error when the file could not be read
    bool tooLarge = false;  // more than the limit was there; nothing is kept
    std::string bytes;      // the whole file otherwise
};

// Reads the file in pieces and gives up as soon as it has seen more than `limit` bytes, so that
// a file without end (/dev/zero, a pipe that keeps writing) costs no more than the limit.
BoundedRead ReadFileUpTo(const std::string& path, std::size_t limit);

}  // namespace kavrel::mail
