// The controller's bytes on a serial line, through the link's reader thread and the
// command that takes the reply: discard blocks, asynchronous messages, reply blocks,
// listings up to the prompt and unframed data, in any order and cut anywhere. Each input
// is followed by a well-formed reply block, so a command's wait ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "pty_line.h"
#include "vqapi/serial_controller.h"

using namespace tunedeck;
using namespace tunedeck::vqapi;

namespace {

struct Link {
    Link() : line(9) {
        // The reader waits on the real clock too; made first, it is gone last at exit.
        (void)clock::system().now();
        // Waits run on a virtual clock that moves on by itself when the line is quiet.
        static clock::VirtualClock virtualClock(true, std::chrono::milliseconds(1));
        static clock::ScopedClock use(virtualClock);
        SetSerialDriverBoxHook([](const std::string&, const std::string&) {});
        if (SerialControllerOpen("COM9", 9600, 0, 8, 1.0f, [](const std::string& text, char type) {
                if (text.size() > 5000 || (type & 0x80)) std::abort();
            }) != 0 ||
            !SerialControllerStartReader())
            std::abort();
        std::atexit([] { SerialControllerClose(); });  // the reader ends before the process
    }
    fuzz::PtyLine line;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Link* link = new Link;  // one link for the run, as in a program
    if (size == 0) return 0;
    static const char* const commands[] = {"?VER", "dir", "?errorhistory", "speed=10", "?x"};
    const char* command = commands[data[0] % 5];
    link->line.drain();
    link->line.write(data + 1, size - 1);
    link->line.write(std::string("\x1F") + "ok\x1C" + "->");
    char reply[201];
    std::memset(reply, 'x', sizeof reply);
    SerialControllerCommand(kCommandTimeout / 20, command, reply, 200);
    if (std::memchr(reply, 0, sizeof reply) == nullptr) std::abort();
    return 0;
}
