// vqtcpip: the Ethernet control server process. Started by the first client (or with
// -RegServer / -UnregServer to write or remove its registration), it serves every client
// from one process and ends about one second after the last one has gone.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lanbox/lanbox_server.h"
#include "platform/log.h"
#include "platform/paths.h"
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

const char* const kUsage =
    "usage: vqtcpip [-RegServer | -UnregServer]\n"
    "       vqtcpip --help\n"
    "The Ethernet control server. Without a switch it serves the device API's clients and\n"
    "ends about a second after the last one has gone (clients start it themselves once it\n"
    "is registered). -RegServer registers it, with the server's default settings and an IP\n"
    "pool file in the data folder; -UnregServer removes the registration. A switch may\n"
    "also be written with \"/\" and in any case.\n";

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    registry::Registry reg;
    switch (ParseSwitch(args)) {
    case Switch::UnregServer:
        return UnregisterServer(reg) ? 0 : 1;
    case Switch::RegServer: {
        if (!RegisterServer(reg, executablePath(argv[0]))) return 1;
        std::string error;
        if (!WriteServerDefaults(reg, paths::dataDir(), &error)) {
            std::fprintf(stderr, "vqtcpip: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    case Switch::None:
        break;
    }
    // Started by a client the server gets no arguments (or the object-server word
    // "-Embedding"); anything else is a mistyped switch, not a reason to serve.
    if (!args.empty() && !(args.size() == 1 && (sameNoCase(args[0], "-Embedding") ||
                                                 sameNoCase(args[0], "/Embedding")))) {
        std::fprintf(stderr, "vqtcpip: unknown argument %s\n", args[0].c_str());
        std::fputs(kUsage, stderr);
        return 2;
    }

    const std::string socketPath = ServerSocketPath();
    if (socketPath.empty()) {
        log::write(log::Level::Error, "LanboxControl", "no safe folder for the server socket");
        return 1;
    }
    ServerSettings loaded = LoadServerSettings(std::make_shared<registry::Registry>());
    // Installed beside its IPINI.ini, as the device API library is beside its own.
    loaded.discovery.defaultInstallDirectory =
        std::filesystem::path(executablePath(argv[0])).parent_path();
    auto settings = std::make_shared<const ServerSettings>(std::move(loaded));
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
