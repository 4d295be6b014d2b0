// Paths may hold any byte but NUL: the installer's own files (the journal, the manifest) write
// each as hex, one field a word, "-" for nothing. Pure.
#pragma once

#include <string>

namespace kavrel::host {

std::string Hex(const std::string& bytes);
// False, with bytes unspecified, when hex is not such a word.
bool Unhex(const std::string& hex, std::string& bytes);

}  // namespace kavrel::host
