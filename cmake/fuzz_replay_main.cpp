// Replays fuzz inputs without libFuzzer: every file named on the command line, then a
// fixed, reproducible set of pseudo-random buffers (some printable, some raw bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read seed %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 rng(12345);
    static const char alphabet[] = "[]=;\r\n \t&HhOo0123456789.-+eE,abcXYZ\"#";
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> buf(rng() % 512);
        const bool printable = (round % 2) == 0;
        for (auto& b : buf)
            b = printable ? static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)])
                          : static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("fuzz replay: %d seed files and 5000 generated inputs ran clean\n", argc - 1);
    return 0;
}
