// The Ethernet road for tests that go through the real device API library: the library starts
// the vqtcpip process, registered in the test's home, which finds simulated controllers on
// loopback through a simulated discovery and reaches them on their command port. The tests
// keep their simulated controllers (what they answer is each test's own); the road announces
// them and does the rest. It is the device API's own test library (vqapi_ethernet_road, no
// Qt): the device API's tests, the configurator's tests over the real library (which know it
// as shell_testkit_ethernet) and the benchmarks link it.
#pragma once

#include "sim/controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tunedeck::testkit {

// A controller the discovery answers for: its serial number, its name, its address on
// loopback (kept: the server assigns it none) and its DIP switch setting.
struct EthernetController {
    std::string serial = "SIM0001";
    std::string name = "SIMCTL";
    std::string address = "127.0.0.2";
    int16_t dip = 1;
};

// What differs between the roads the tests build.
struct EthernetRoadSetup {
    // Names this process's handler table of the library (the process id is added).
    std::string handlerTable;
    // The port every controller takes commands on.
    uint16_t commandPort = 0;
    // What the discovery finds.
    std::vector<EthernetController> controllers{EthernetController{}};
    // The address pool the server assigns from.
    std::string pool = "127.0.0.9";
    // The library's reply time-out (IPINI.ini).
    int replyTimeoutMs = 1000;
    // The library sees no controller card (else it asks the card library it has).
    bool noCards = false;
};

class EthernetRoad {
public:
    EthernetRoad() = default;
    ~EthernetRoad() { close(); }
    EthernetRoad(const EthernetRoad&) = delete;
    EthernetRoad& operator=(const EthernetRoad&) = delete;

    // The server program this build made, and whether it is there to run.
    static const char* serverProgram();
    static bool serverBuilt();

    // The road in `home`: the library's install folder and reply time-out there, a handler
    // table of this process's own, the server registered with its socket, address pool and
    // log there, its discovery sent to `rbootp`, which answers for the controllers; then the
    // library initialised. Fails with what went wrong.
    ::testing::AssertionResult open(const std::filesystem::path& home, const EthernetRoadSetup& setup);
    // Ends the library's use and the server: it ends by itself a moment after its last
    // client, but one left by a failing test goes now, before its home does. Nothing when
    // the road was not opened.
    void close();

    // The server's local socket (empty until opened).
    const std::string& socket() const { return socket_; }

    sim::SimRbootp rbootp;

private:
    std::string socket_;
    bool noCards_ = false;
};

} // namespace tunedeck::testkit
