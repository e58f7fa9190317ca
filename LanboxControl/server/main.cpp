// vqtcpip: the Ethernet control server process. Started by the first client (or with
// -RegServer / -UnregServer to write or remove its registration), it serves every client
// from one process and ends about one second after the last one has gone.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lanbox/lanbox_server.h"
#include "platform/log.h"
#include "platform/registry.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;

namespace {

std::string executablePath(const char* argv0) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p.string();
    return std::filesystem::absolute(argv0, ec).string();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    registry::Registry reg;
    switch (ParseSwitch(args)) {
    case Switch::UnregServer:
        return UnregisterServer(reg) ? 0 : 1;
    case Switch::RegServer:
        return RegisterServer(reg, executablePath(argv[0])) ? 0 : 1;
    case Switch::None:
        break;
    }

    const std::string socketPath = ServerSocketPath();
    if (socketPath.empty()) {
        log::write(log::Level::Error, "LanboxControl", "no safe folder for the server socket");
        return 1;
    }
    auto settings = std::make_shared<const ServerSettings>(
        LoadServerSettings(std::make_shared<registry::Registry>()));
    LanboxRpcServer lanbox(settings, socketPath);
    lanbox.server().setIdleShutdown(std::chrono::milliseconds(1000));
    std::string error;
    if (lanbox.server().start(&error) != rpc::Errc::Ok) {
        log::write(log::Level::Error, "LanboxControl", "cannot serve on " + socketPath + ": " + error);
        return 1;
    }
    lanbox.server().waitUntilIdle();
    lanbox.server().stop();
    // The pause after the class objects were withdrawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Controllers still open are not disconnected one by one; their sockets close with the
    // process.
    std::fflush(nullptr);
    ::_exit(0);
}
