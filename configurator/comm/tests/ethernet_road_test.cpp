// The communication layer over the real device API library on the Ethernet road: the
// library starts the vqtcpip process, which reaches a simulated Ethernet controller on
// loopback (found by a simulated discovery) answering with the controllers' command set.
// The controller's transcript is what the tests compare.
#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/controller.h"
#include "sim/controller_commands.h"
#include "sim/serial_controller.h"
#include "testkit/ethernet_road.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

class CommEthernetRoad : public ::testing::Test {
protected:
    fs::path home;
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    std::shared_ptr<dlg::ScriptedProvider> boxes = std::make_shared<dlg::ScriptedProvider>();
    dlg::ScopedProvider scopedBoxes{boxes};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    sim::SimController ethernet{"127.0.0.2", 0};
    testkit::EthernetRoad road;
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> controller;
    VQHANDLE mc = 0, axis = 0;
    Globals& g = globals();

    void SetUp() override {
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        char tmpl[] = "/tmp/comm-ethernet-road-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("TUNEDECK_HOME", home.c_str(), 1);
        resetGlobals();
        boxes->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
        // The controller SIM0001 on 127.0.0.2, no card.
        ASSERT_TRUE(road.open(home, {.handlerTable = "comm-ethernet-road", .commandPort = ethernet.port(),
                                     .noCards = true}));
    }
    void TearDown() override {
        road.close();
        resetGlobals();
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }

    // A SERCOS controller as the program's Ethernet start leaves it: the controller found by
    // its serial number, its axis A1 the current device, identified on-line.
    void start(sim::ControllerSetup setup) {
        setup.transcript = transcript;
        setup.version = "VELTRA SC Ethernet 3.1.4";
        controller = std::make_shared<sim::ControllerCommands>(setup);
        ethernet.setResponder(sim::commandSetResponder(controller, ethernet.sharedFirmware()));
        mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "VELTRA SC  1 SN:SIM0001", VQ_COMM_ETHERNET, 1, "SN:SIM0001");
        ASSERT_NE(mc, 0u);
        axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
        ASSERT_NE(axis, 0u);
        g.gCurrentDevice = axis;
        g.gCommMode = kOnLine;
        TD3Routines::IdentifyDrive();
        ASSERT_EQ(g.gControllerType, kSercosDrive);
    }
    void stop() {
        VQDestroyDevice(axis);
        VQDestroyDevice(mc);
    }
    std::vector<dlg::MessageBoxRequest> shown() const { return boxes->requestsOf<dlg::MessageBoxRequest>(); }
};

// Reset of the faults through the server: on a closed ring the three axis properties read,
// each set to 0, the procedure, then each written back as it was read, exactly this on the
// controller's line; on a ring short of phase 4 only the procedure runs. The procedure
// answers busy for one state poll, then done.
TEST_F(CommEthernetRoad, ResetSercosFaultsKeepsTheThreeAxisProperties) {
    struct Case {
        int phase;
        const char* driveon;
        const char* driveenable;
        const char* haltrestart;
    };
    for (const Case c : {Case{4, "1", "0", "1"}, Case{4, "0", "1", "0"}, Case{4, "1", "1", "1"},
                         Case{4, "0", "0", "0"}, Case{2, "0", "0", "1"}}) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " " << c.driveon << c.driveenable
                                        << c.haltrestart);
        sim::ControllerSetup setup;
        setup.phase = c.phase;
        start(setup);
        for (const auto& [name, value] : {std::pair{"driveon", c.driveon}, std::pair{"driveenable", c.driveenable},
                                          std::pair{"haltrestart", c.haltrestart}})
            controller->execute(std::string("A1.") + name + "=" + value);
        const size_t before = transcript->count();
        int16_t err = 7;
        TD3Routines::ResetSercosFaults("CONFIG", err, 1);
        EXPECT_EQ(err, 0);
        Lines expected{"?sercos.phase"};
        if (c.phase == 4)
            expected.insert(expected.end(), {"?A1.driveon", "?A1.driveenable", "?A1.haltrestart", "A1.driveon=0",
                                             "A1.driveenable=0", "A1.haltrestart=0"});
        expected.insert(expected.end(), {"?A1.dadd", "writeidnvalue drive=1 idn=99 value=3", "?idnstate(1,99)",
                                         "?idnstate(1,99)", "writeidnvalue drive=1 idn=99 value=0"});
        if (c.phase == 4)
            expected.insert(expected.end(), {std::string("A1.driveon=") + c.driveon,
                                             std::string("A1.driveenable=") + c.driveenable,
                                             std::string("A1.haltrestart=") + c.haltrestart});
        EXPECT_EQ(transcript->since(before), expected);
        EXPECT_EQ(controller->axisProperty("A1", "driveon"), c.driveon);
        EXPECT_EQ(controller->axisProperty("A1", "driveenable"), c.driveenable);
        EXPECT_EQ(controller->axisProperty("A1", "haltrestart"), c.haltrestart);
        stop();
    }
    EXPECT_TRUE(shown().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
