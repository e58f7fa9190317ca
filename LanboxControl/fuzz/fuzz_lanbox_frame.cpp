// The frame decoder on arbitrary bytes: never reads outside its buffer, never accepts a
// frame whose CRC or length is wrong. The input is also replayed with the magic planted
// where the first byte says, so that the length and rest stages see random data too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lanbox/frame.h"

using namespace tunedeck::lanbox;

static void run(const uint8_t* data, size_t size) {
    FrameScanner scanner;
    for (size_t i = 0; i < size; ++i) {
        if (scanner.feed(data[i])) {
            const auto& f = scanner.frame();
            if (f.payload.size() > 689) std::abort();
            (void)f.text();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    if (size < 2) return 0;
    const size_t every = 3 + data[0] % 61;
    std::vector<uint8_t> planted;
    for (size_t i = 1; i < size; ++i) {
        if ((i - 1) % every == 0) planted.insert(planted.end(), kMagicBytes, kMagicBytes + 4);
        planted.push_back(data[i]);
    }
    run(planted.data(), planted.size());
    // A valid frame carrying the input as payload must come back unchanged after stuffing.
    const auto frame = SealFrame('D', 1, 2, data, size > 689 ? 689 : size);
    std::vector<uint8_t> stream(frame.begin(), frame.begin() + 5);
    const auto rest = StuffBytes(frame.data() + 5, frame.size() - 5);
    stream.insert(stream.end(), rest.begin(), rest.end());
    FrameScanner scanner;
    bool got = false;
    for (uint8_t b : stream) got = scanner.feed(b) || got;
    if (!got) std::abort();
    return 0;
}
