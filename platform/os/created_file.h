// Within the OS layer: a file that the layer created goes again on every way out but success.
#pragma once

#include <atomic>
#include <string>
#include <utility>

namespace kavrel::os {

#ifdef _WIN32
inline constexpr const char* kSeparators = "\\/";
#else
inline constexpr const char* kSeparators = "/";
#endif

// Removes a file that this layer created; a failure to remove it is not reported.
void RemoveCreatedFile(const std::string& path);

// The names of new content begin so: in the folder of path, and without path's own name, so that
// a target whose name is as long as the system allows still has room for its new content.
inline constexpr const char* kTemporaryMark = ".kavrel-new-";

inline std::string TemporaryPrefixFor(const std::string& path, unsigned long processId) {
    std::string::size_type cut = path.find_last_of(kSeparators);
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    return folder + kTemporaryMark + std::to_string(processId) + "-";
}

// A name beside path for its new content, unique within this process (for processId) and
// across attempts when an earlier name turned out to be taken.
inline std::string TemporaryNameFor(const std::string& path, unsigned long processId, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    return TemporaryPrefixFor(path, processId) + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
}

class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(std::string path) : path_(std::move(path)) {}
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    ~RemovedUnlessKept() {
        if (!kept_) RemoveCreatedFile(path_);
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace kavrel::os
