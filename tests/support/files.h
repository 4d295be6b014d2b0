// Whole-file reads and writes for test fixtures, in binary mode.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::test {

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace kavrel::test
