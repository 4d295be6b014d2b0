/*
 * Reads and writes whole fixture files as raw bytes, so line endings arrive exactly as stored.
 * Failures throw, which ends the test instead of letting it compare wrong data.
 */
#include "support/files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kavrel::test {

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also sets the fail state, so this check covers both steps.
    if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // In blocks: the torture tests read every file of a tree at every failed call.
    std::string bytes;
    // The last read usually comes up short and fails, but gcount still tells how much arrived:
    // 70000 bytes come as 65536 and then 4464.
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace kavrel::test
