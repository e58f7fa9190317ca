// Feeds arbitrary bytes to the frame decoder: it must never read outside the input, and
// every frame it accepts must encode back to exactly the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/rpc.h"

using namespace tunedeck::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small limit so that short inputs reach the payload paths too.
    const size_t limits[] = {kMaxFrameSize, 64};
    for (size_t limit : limits) {
        std::span<const uint8_t> in(data, size);
        while (!in.empty()) {
            DecodedFrame f;
            size_t consumed = 0;
            std::string why;
            DecodeStatus s = decodeFrame(in, f, consumed, limit, &why);
            if (s != DecodeStatus::Ok) {
                if (s == DecodeStatus::Malformed && why.empty()) std::abort();
                break;
            }
            if (consumed > in.size() || f.header.payloadSize != f.payload.size() ||
                consumed != kLengthSize + kHeaderSize + f.payload.size() ||
                consumed > kLengthSize + limit)
                std::abort();
            auto again = encodeFrame(f.header.kind, f.header.id, f.header.method, f.header.status,
                                     f.payload);
            if (again.size() != consumed || std::memcmp(again.data(), in.data(), consumed) != 0)
                std::abort();
            in = in.subspan(consumed);
        }
    }
    return 0;
}
