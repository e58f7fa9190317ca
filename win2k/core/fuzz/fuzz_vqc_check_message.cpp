// Arbitrary bytes as a received message: the check never reads past the 711-byte message and
// leaves a payload length within 0..690.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vlmc/message.h"

using namespace tunedeck::vlmc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly one message on the heap, so a read past it is caught by the sanitizer.
    auto msg = std::make_unique<_DPRAM_MESSAGE>();
    std::memset(msg.get(), 0, sizeof(_DPRAM_MESSAGE));
    if (size > 0) std::memcpy(msg.get(), data, std::min(size, sizeof(_DPRAM_MESSAGE)));
    const uint16_t n = msg->Header.MessageLength;
    const bool ok = VqcCheckMessage(*msg);
    if (msg->Header.MessageLength > kMaxPayload) std::abort();
    if (ok && (n < kMinMessageLength || n > kMaxMessageLength)) std::abort();
    // A message rebuilt from a valid one checks again.
    if (ok) {
        _DPRAM_MESSAGE again{};
        uint32_t serial = msg->Header.SerialNumber;
        uint16_t len = msg->Header.MessageLength;
        VqcMakeMessage(serial, again, msg->Header.Type, len, msg->Header.SenderId, msg->Header.ReceiverId,
                       msg->Header.PackageNumber, msg->Header.NumberOfPackages, msg->Buffer);
        if (!VqcCheckMessage(again)) std::abort();
    }
    return 0;
}
