// The discovery datagram decoder on arbitrary bytes: bounded texts, no reads past the
// datagram, and what it accepts encodes back to a packet that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lanbox/rbootp.h"

using namespace tunedeck::lanbox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto p = DecodeRbootp(data, size);
    // Make most inputs valid: right magic and checksum.
    if (size >= kRbootpSize) {
        uint8_t copy[kRbootpSize];
        std::memcpy(copy, data, kRbootpSize);
        copy[4] = 0x17; copy[5] = 0x90; copy[6] = 0x5E; copy[7] = 0x7F;
        copy[3] = RbootpChecksum(copy);
        p = DecodeRbootp(copy, sizeof copy);
        if (!p) std::abort();
    }
    if (p) {
        if (p->serial.size() > 20 || p->name.size() > 12) std::abort();
        const auto again = DecodeRbootp(EncodeRbootp(*p).data(), kRbootpSize);
        if (!again || again->opcode != p->opcode || again->address != p->address ||
            again->dip != p->dip || again->word != p->word)
            std::abort();
    }
    return 0;
}
