// Arbitrary request codes, input bytes and output lengths through the request decoder: it
// never reads outside the input, and what it accepts is within its documented bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vlmc/ioctl.h"

using namespace tunedeck::vlmc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // First byte picks the function (0x1F0..0x21F), the next two bytes the output length.
    const uint32_t code = VLMC_IOCTL(0x1F0 + (data[0] & 0x3F)) ^ ((data[0] & 0x40) ? 1u : 0u);
    const uint32_t outLen = static_cast<uint32_t>(data[1] | (data[2] << 8)) * ((data[0] & 0x80) ? 1024u : 1u);
    // Inputs long enough for the big records are padded from the fuzz bytes.
    std::span<const uint8_t> in(data + 3, size - 3);
    auto r = VqcDecodeIoctl(code, in, outLen);
    if (r.status == STATUS_SUCCESS) {
        const auto& q = r.request;
        if (code == IOCTL_VLMC_EXECUTE_COMMAND || code == IOCTL_VLMC_GET_FILE || code == IOCTL_VLMC_PUT_FILE) {
            if (uint64_t{q.outputSize} + 14 > outLen) std::abort();
            if (q.command.size() > 689 || q.fileName.size() > 689) std::abort();
        }
        if (code == IOCTL_VLMC_SET_MESSAGE_TIMEOUT && !(q.timeout < 32001 || q.timeout == 0xFFFF)) std::abort();
        if ((code == IOCTL_VLMC_FAST_GET_MC_INTEGER || code == IOCTL_VLMC_FAST_GET_HOST_DOUBLE) &&
            (q.index < 0 || q.index > 7))
            std::abort();
        if (code == IOCTL_VLMC_FAST_GET_AXIS_DATA && (q.axis < 1 || q.axis > 16)) std::abort();
        if (q.requiredOutput > outLen) std::abort();
    }
    // Large records: build one around the fuzz bytes as well.
    uint8_t rec[sizeof(_VLMC_TRANSFER)];
    std::memset(rec, 0, sizeof rec);
    std::memcpy(rec, data + 3, std::min(size - 3, sizeof rec));
    VqcDecodeIoctl(IOCTL_VLMC_GET_FILE, std::span<const uint8_t>(rec, sizeof rec), outLen);
    VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, std::span<const uint8_t>(rec, sizeof(_VLMC_COMMAND)), outLen);
    return 0;
}
