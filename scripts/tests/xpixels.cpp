// xpixels FILE X Y W H...: for each rectangle of a screen dump in the X window dump format
// (`xwd -root`, the window system's own picture of its screen, as a person or a check from
// outside takes it), the share of its pixels that are pure black, one number a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t big32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (argc - 2) % 4 != 0) {
        std::fprintf(stderr, "usage: xpixels FILE X Y WIDTH HEIGHT [X Y WIDTH HEIGHT]...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string dump{std::istreambuf_iterator<char>(in), {}};
    if (dump.size() < 100 || big32(dump, 4) != 7) {
        std::fprintf(stderr, "xpixels: %s is no X window dump\n", argv[1]);
        return 1;
    }
    // The header: 25 numbers, big-endian, then the window's name; the colours follow.
    const uint32_t headerSize = big32(dump, 0), format = big32(dump, 8);
    const uint32_t width = big32(dump, 16), height = big32(dump, 20), byteOrder = big32(dump, 28);
    const uint32_t bitsPerPixel = big32(dump, 44), bytesPerLine = big32(dump, 48);
    const uint32_t masks[3] = {big32(dump, 56), big32(dump, 60), big32(dump, 64)};
    const uint32_t colours = big32(dump, 76);
    const size_t pixels = size_t(headerSize) + size_t(colours) * 12;
    // 24-bit pixels come in four bytes, or packed in three (a dump of several colour maps,
    // whose lines keep the four-byte length).
    const uint32_t bytesPerPixel = bitsPerPixel == 32 ? 4 : bitsPerPixel == 24 ? 3 : 0;
    if (format != 2 || bytesPerPixel == 0 || pixels + size_t(bytesPerLine) * height > dump.size()) {
        std::fprintf(stderr, "xpixels: only 24- and 32-bit true-colour dumps are read\n");
        return 1;
    }
    const uint32_t rgb = masks[0] | masks[1] | masks[2];
    for (int a = 2; a + 3 < argc; a += 4) {
        const long x0 = std::atol(argv[a]), y0 = std::atol(argv[a + 1]);
        const long w = std::atol(argv[a + 2]), h = std::atol(argv[a + 3]);
        long black = 0, all = 0;
        for (long y = std::max(0L, y0); y < std::min<long>(height, y0 + h); ++y)
            for (long x = std::max(0L, x0); x < std::min<long>(width, x0 + w); ++x) {
                const size_t at = pixels + size_t(y) * bytesPerLine + size_t(x) * bytesPerPixel;
                uint32_t v = 0;
                for (uint32_t i = 0; i < bytesPerPixel; ++i) {
                    const uint32_t byte = uint8_t(dump[at + i]);
                    v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytesPerPixel - 1 - i));
                }
                ++all;
                if ((v & rgb) == 0) ++black;
            }
        std::printf("%.3f\n", all ? double(black) / double(all) : 1.0);
    }
    return 0;
}
