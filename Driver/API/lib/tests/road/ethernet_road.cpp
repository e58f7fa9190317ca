/*
 * Sets up the library's way to Ethernet controllers for tests, with a real server process and
 * simulated controllers on loopback. Opening writes the settings into a temporary home and the
 * registry, registers the server and adds the controllers to the discovery simulator before
 * VQInitialize, so that everything is ready when the library starts. Closing ends the library
 * first and then kills the server, which it finds through the socket path kept since opening.
 */
#include "testkit/ethernet_road.h"

#include "platform/shared_section.h"

#include "lanbox/rbootp.h"
#include "platform/registry.h"
#include "server_process.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"
#include "vqapi32.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace tunedeck::testkit {

namespace {

// The library's handler table is shared between the processes that use it: a test process
// keeps one of its own, removed when the process ends.
void privateHandlerTable(const std::string& name) {
    // Static because the exit handler reads it. It is constructed before the handler is
    // registered, and so destroyed only after it has run.
    static std::string table;
    // A table named from outside is used as it is and not removed at exit.
    if (std::getenv("TUNEDECK_VQAPI_HANDLER_TABLE")) return;
    table = name + "-" + std::to_string(::getpid());
    setenv("TUNEDECK_VQAPI_HANDLER_TABLE", table.c_str(), 1);
    std::atexit([] { shm::Section::remove(table); });
}

} // namespace

const char* EthernetRoad::serverProgram() { return VQTCPIP_EXECUTABLE; }

bool EthernetRoad::serverBuilt() { return ::access(VQTCPIP_EXECUTABLE, X_OK) == 0; }

::testing::AssertionResult EthernetRoad::open(const std::filesystem::path& home, const EthernetRoadSetup& setup) {
    privateHandlerTable(setup.handlerTable);
    registry::Registry reg;
    reg.setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\API", "Install Directory", home.string());
    // The second number is the wait in seconds after "reset all".
    std::ofstream(home / "IPINI.ini") << setup.replyTimeoutMs << " 5\n";
    // The server's socket in the home; the server registered there.
    socket_ = (home / "vqtcpip.sock").string();
    setenv("TUNEDECK_VQTCPIP_SOCKET", socket_.c_str(), 1);
    if (const int code = lanbox::test::runProgram({VQTCPIP_EXECUTABLE, "-RegServer"}); code != 0)
        return ::testing::AssertionFailure() << VQTCPIP_EXECUTABLE " -RegServer ended with " << code;
    std::ofstream(home / "pool.txt") << setup.pool << "\n";
    reg.setString(lanbox::kServerRegistryKey, "IP Pool File Path", (home / "pool.txt").string());
    // Discovery goes to the simulated controllers on loopback.
    reg.setString(lanbox::kServerRegistryKey, "RBOOTP Destination", "127.0.0.1");
    // Taken from the running simulator, so the server asks where it really listens.
    reg.setDword(lanbox::kServerRegistryKey, "RBOOTP Port", rbootp.port());
    reg.setDword(lanbox::kServerRegistryKey, "Controller Port", setup.commandPort);
    reg.setString(lanbox::kServerRegistryKey, "Log Directory", home.string());
    for (const EthernetController& c : setup.controllers) {
        sim::SimRbootpDevice d;
        d.serial = c.serial;
        d.name = c.name;
        d.address = c.address;
        d.keepsAddress = true;
        d.dip = c.dip;
        rbootp.addDevice(d);
    }
    // The real client: the server process.
    vqapi::setEthernetClient(nullptr);
    noCards_ = setup.noCards;
    if (noCards_) vqapi::setCardLibrary(std::make_shared<vqapi::NoCardLibrary>());
    if (const auto result = VQInitialize(); result != 0)
        return ::testing::AssertionFailure() << "VQInitialize returned " << result;
    return ::testing::AssertionSuccess();
}

void EthernetRoad::close() {
    // An empty path means not opened or already closed, so closing twice does nothing.
    if (socket_.empty()) return;
    VQTerminate();
    if (noCards_) vqapi::setCardLibrary(nullptr);
    if (const pid_t pid = lanbox::test::serverPid(socket_); pid > 0) ::kill(pid, SIGKILL);
    unsetenv("TUNEDECK_VQTCPIP_SOCKET");
    socket_.clear();
}

} // namespace tunedeck::testkit
