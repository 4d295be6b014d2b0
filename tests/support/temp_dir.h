// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path inside the directory, as the 8-bit string the library takes.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names of the files in the directory, sorted.
    std::string Listing() const;

private:
    std::filesystem::path path_;
};

}  // namespace kavrel::test
