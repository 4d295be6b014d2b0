// Runs a fuzz target over files and folders of inputs, without libFuzzer: the smoke run that
// every test build does over the seed corpus, plus a bounded number of derived inputs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) seeds.push_back(Slurp(entry.path()));
            }
        } else {
            seeds.push_back(Slurp(path));
        }
    }
    seeds.emplace_back();
    for (const std::string& seed : seeds) Run(seed);

    // Derived inputs: byte flips, insertions and truncations of the seeds, from a fixed seed so
    // that a failure repeats.
    std::mt19937 random(12345);
    const char interesting[] = {'\0', '\r', '\n', '\x1A', '$', '\'', '\\', '"', ' ', ':', ';', '/'};
    for (int round = 0; round < 2000; ++round) {
        std::string input = seeds[random() % seeds.size()];
        for (int edits = 1 + random() % 8; edits > 0; --edits) {
            std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            switch (random() % 3) {
                case 0: input.insert(at, 1, interesting[random() % sizeof interesting]); break;
                case 1: if (at < input.size()) input[at] = static_cast<char>(random()); break;
                case 2: input.resize(at); break;
            }
        }
        Run(input);
    }
    std::printf("%zu seeds and 2000 derived inputs passed\n", seeds.size());
    return 0;
}
