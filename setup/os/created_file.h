// Within the OS layer: a file that the layer created goes again on every way out but success.
#pragma once

#include <string>
#include <utility>

namespace kavrel::os {

// Removes a file that this layer created; a failure to remove it is not reported.
void RemoveCreatedFile(const std::string& path);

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
