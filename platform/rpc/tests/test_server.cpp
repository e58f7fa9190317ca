// A small server started by the activation tests: records its start and end in a file,
// answers an echo and a "which process" call, and ends one second after its last client.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rpc.h"

using namespace tunedeck::rpc;

namespace {

void record(const char* path, const std::string& what) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::to_string(::getpid()) + " " + what + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET RECORD-FILE\n", argv[0]);
        return 2;
    }
    ServerOptions opt;
    opt.socketPath = argv[1];
    Server server(opt);
    server.handle(1, [](PendingCall call) { call.reply(0, call.payload()); });
    server.handle(2, [](PendingCall call) {
        int32_t pid = ::getpid();
        uint8_t b[4];
        std::memcpy(b, &pid, 4);
        call.reply(0, b);
    });
    server.setIdleShutdown(std::chrono::seconds(1));
    std::string error;
    if (server.start(&error) != Errc::Ok) {
        record(argv[2], "failed " + error);
        return 1;
    }
    record(argv[2], "start");
    server.waitUntilIdle();
    server.stop();
    record(argv[2], "exit");
    return 0;
}
