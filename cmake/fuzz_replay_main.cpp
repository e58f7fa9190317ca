// Replays fuzz inputs without libFuzzer: every file named on the command line, then a
// fixed, reproducible set of pseudo-random buffers (some printable, some raw bytes).
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Drives a fuzz target in one process, seeds first and generated buffers after. The target's
// return value is ignored, so a failing input shows only by ending the process, and the closing
// line is reached only when each call has returned. A seed that cannot be opened, or a folder
// without regular files, ends the run with exit code 1 before any buffer is generated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replayFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read seed %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

// Arguments are seed files or corpus folders (every file in them, in name order).
int main(int argc, char** argv) {
    int seeds = 0;
    int rounds = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-rounds=", 8) == 0) {
            // Takes effect wherever it stands, since the rounds start after the last argument;
            // text that is no number gives 0, which replays the seeds alone.
            rounds = std::atoi(argv[i] + 8);
            continue;
        }
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        // With `ec` a missing path gives false instead of throwing, and replayFile then reports
        // it.
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            if (files.empty()) {
                std::fprintf(stderr, "corpus folder %s holds no seed\n", argv[i]);
                return 1;
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (!replayFile(f)) return 1;
                ++seeds;
            }
        } else {
            if (!replayFile(arg)) return 1;
            ++seeds;
        }
    }
    // One sequence feeds all rounds: a higher count only appends buffers, while an added draw
    // changes the later ones.
    std::mt19937 rng(12345);
    static const char alphabet[] = "[]=;\r\n \t&HhOo0123456789.-+eE,abcXYZ\"#";
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> buf(rng() % 512);
        const bool printable = (round % 2) == 0;
        // The - 1 keeps the string's closing zero byte out of the printable rounds.
        for (auto& b : buf)
            b = printable ? static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)])
                          : static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("fuzz replay: %d seed files and %d generated inputs ran clean\n", seeds, rounds);
    return 0;
}
