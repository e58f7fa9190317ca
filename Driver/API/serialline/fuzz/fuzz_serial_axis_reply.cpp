// A drive's reply bytes on a serial line, through the serial axis command: read up to the
// prompt, line ends normalised, cut into the caller's buffer, which is never overrun and
// always ended. Each input is followed by a prompt, so every command ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "pty_line.h"
#include "vqapi/serial_axis.h"

using namespace tunedeck;
using namespace tunedeck::vqapi;

namespace {

struct Axis {
    Axis() : line(8) {
        static clock::VirtualClock virtualClock(true, std::chrono::milliseconds(1));
        static clock::ScopedClock use(virtualClock);
        axis.portName = "COM8";
        if (SerialAxisOpen(axis) != 0) std::abort();
    }
    fuzz::PtyLine line;
    SerialAxisLine axis;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Axis* a = new Axis;
    if (size == 0) return 0;
    // The normaliser on the bytes as they stand.
    std::string text(reinterpret_cast<const char*>(data), size);
    NormaliseLineEnds(text);
    if (text.size() > size) std::abort();

    const uint32_t len = 1 + data[0] % 64;
    a->line.drain();
    a->line.write(data + 1, size - 1);
    a->line.write(std::string("\r\n>"));
    // Exactly the caller's buffer on the heap, so a write past it is caught.
    std::vector<char> reply(len);
    SerialAxisCommand(a->axis, kCommSerial, kCommandTimeout, "VER", reply.data(), len);
    if (std::memchr(reply.data(), 0, reply.size()) == nullptr) std::abort();
    return 0;
}
