// The Device Explorer's Ethernet scan and the commands that reach an Ethernet controller's
// node, over the real device API library and the vqtcpip process it starts: simulated
// controllers on loopback, found by a simulated discovery.
#include "connection/frmComSet3.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/controller.h"
#include "sim/controller_commands.h"
#include "sim/serial_controller.h"
#include "testkit/ethernet_road.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// Fills the table by expanding TUNEDECK_VQAPI_EXPORTS with TUNEDECK_BIND, which points each entry
// at the global function of the same name. A function added to that list is bound here without an
// edit.
VqApi realApi() {
    VqApi a;
#define TUNEDECK_BIND(name) a.name = &::name;
    TUNEDECK_VQAPI_EXPORTS(TUNEDECK_BIND)
#undef TUNEDECK_BIND
    return a;
}

// Counts handles until VQGetNextDevice returns 0. The tests call it after an action to see that
// the temporary controller the screen opened was destroyed again.
int deviceCount() {
    int n = 0;
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    while (VQGetNextDevice(it)) ++n;
    VQDestroyDeviceIterator(it);
    return n;
}

// One simulated Ethernet controller with the controller's command set and its transcript.
struct Controller {
    // Shared with the setup the command set is built from, so sent() reads the same record the
    // simulated controller writes to.
    std::shared_ptr<sim::Transcript> transcript = std::make_shared<sim::Transcript>();
    std::shared_ptr<sim::ControllerCommands> commands;
    std::unique_ptr<sim::SimController> sim;
    Lines sent() const { return transcript->lines(); }
};

class ComSet3EthernetTest : public testkit::ScreenFixture {
protected:
    // The order of these four members matters: scopedClock is built from vclock and scopedApi from
    // api. Members are destroyed in reverse, so each scoped object goes before the object it was
    // given.
    clock::VirtualClock vclock{true, std::chrono::milliseconds(150)};
    clock::ScopedClock scopedClock{vclock};
    VqApi api = realApi();
    ScopedVqApi scopedApi{api};
    std::vector<std::unique_ptr<Controller>> controllers;
    std::vector<testkit::EthernetController> announced;  // what the discovery answers for
    testkit::EthernetRoad road;
    std::unique_ptr<frmComSet3> s;

    // The controllers come before the road, because road.open() needs the list they were announced
    // in and the port the first one got.
    void SetUp() override {
        ScreenFixture::SetUp();
        // A skip leaves SetUp at once, but GoogleTest still runs TearDown, then with no screen and
        // a road that was not opened.
        if (!testkit::EthernetRoad::serverBuilt())
            GTEST_SKIP() << testkit::EthernetRoad::serverProgram() << " was not built";
        // Two controllers; their command port is the one every controller listens on.
        addController("127.0.0.2", "S1", "First", 0);
        // The first controller is given port 0 and the port it ended up with is read back here.
        // Both can use one port number because their loopback addresses differ.
        addController("127.0.0.3", "S2", "Second", controllers[0]->sim->port());
        g.gCommMode = kOnLine;
        g.gLastController = 0;
        ASSERT_TRUE(road.open(home->path(), {.handlerTable = "comset3-ethernet",
                                             .commandPort = controllers[0]->sim->port(),
                                             .controllers = announced,
                                             .pool = "127.0.0.250",
                                             .noCards = true}));
    }
    // Undoes SetUp in reverse: the screen goes while the road it talks over is still open, and the
    // base fixture goes last.
    void TearDown() override {
        s.reset();
        road.close();
        ScreenFixture::TearDown();
    }
    // A controller with two axes answering the controllers' command set on `address`.
    void addController(const std::string& address, const std::string& serial, const std::string& name,
                       uint16_t port) {
        auto c = std::make_unique<Controller>();
        sim::ControllerSetup setup;
        setup.axes = 2;
        setup.name = name;
        setup.serialNumber = serial;
        setup.transcript = c->transcript;
        c->commands = std::make_shared<sim::ControllerCommands>(setup);
        c->sim = std::make_unique<sim::SimController>(address, port);
        // Set once the simulated controller exists, because the responder also takes that
        // controller's shared firmware.
        c->sim->setResponder(sim::commandSetResponder(c->commands, c->sim->sharedFirmware()));
        // Both lists grow together, so one index means the same controller in announced and in
        // controllers.
        announced.push_back({serial, name, address});
        controllers.push_back(std::move(c));
    }
    // Replaces any earlier screen; the reference returned is good until the next open() or
    // TearDown.
    frmComSet3& open() {
        s = std::make_unique<frmComSet3>(ctx);
        s->load();
        return *s;
    }
    kit::TreeNode* node(const QString& key) { return s->tvwDevTable->node(key); }
};

TEST_F(ComSet3EthernetTest, ScanListsTheControllersAndTheirNodesReachThemByAddress) {
    open();
    // A dial-up controller and a card controller from before: only the first goes.
    s->tvwDevTable->add("", "ScannedMCDialer", "VELTRA   IP:192.168.0.1", "contricon")->setTag("3350");
    s->tvwDevTable->add("", "MC1", "VELTRA  1", "mcicon3")->setTag("3340");
    // The nodes were added straight to the tree, so the screen has to count them first. With
    // controllers counted the scan asks before deleting, and the Yes scripted next answers that
    // question.
    s->CountDevices();
    script->answer(dlg::Result::Yes);
    s->PicBtn2->click();
    const auto b = boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].title, "Scan for Controllers?");
    EXPECT_EQ(b[0].text, "Warning:  scanning for controllers connected with ethernet will delete any controllers\rthat "
                         "are currently defined in the Device Explorer.\r\rAre you sure you want to scan for controllers?");
    EXPECT_EQ(b[1].title, "Controller Scan Complete");
    EXPECT_EQ(b[1].text, "TUNEDECK has finished scanning for VELTRA Controllers.\r\r2 VELTRA Controllers were found.");
    EXPECT_EQ(node("ScannedMCDialer"), nullptr);
    // The tag decides: the 3350 node was deleted, the 3340 node stayed.
    EXPECT_NE(node("MC1"), nullptr);
    std::vector<std::string> scanned;
    for (int i : {1, 2}) {
        auto* n = node("ScannedMCTCPIP" + QString::number(i));
        ASSERT_NE(n, nullptr);
        scanned.push_back(n->text().toStdString() + "|" + n->tag().toStdString() + "|" + n->image().toStdString());
    }
    EXPECT_EQ(scanned, (Lines{"VELTRA   1 SN:S1|3350|contricon", "VELTRA   2 SN:S2|3350|contricon"}));
    // The scan's lists start at 0 while the node keys start at 1, so entry 1 belongs to
    // ScannedMCTCPIP2.
    EXPECT_EQ(s->mScanNames[1], "Second");
    EXPECT_EQ(s->mScanAddresses[1], "127.0.0.3");
    // MC1, which was kept, plus the two controllers found.
    EXPECT_EQ(s->lblControllerCount->text(), " 3");

    // The second node: its address and name, its axes through a temporary controller on
    // its own address.
    auto* second = node("ScannedMCTCPIP2");
    // Cleared before the selection, so that the transcript holds just what selecting the node
    // sends.
    controllers[1]->transcript->clear();
    s->tvwDevTable->setSelectedNode(second);
    EXPECT_EQ(s->Label3->text(), "IP Address: ");
    EXPECT_EQ(s->lblDriveAddress->text(), "127.0.0.3 ");
    EXPECT_EQ(s->lblCommPort->text(), "Second ");
    EXPECT_EQ(s->lblCommType->text(), " Ethernet");
    EXPECT_EQ(s->txtAxisList->toPlainText(), "A1,A2");
    EXPECT_EQ(controllers[1]->sent(), Lines{"?axislist"});

    // Add Sercos Drive asks that controller, not card 1.
    controllers[1]->transcript->clear();
    // A2 answers the name entry and Yes keeps the address the controller reports, so no write of
    // A2.dadd follows the query.
    script->answerInput("A2").answer(dlg::Result::Yes);
    s->mnuDevicesAddSercosDrive->trigger();
    EXPECT_EQ(controllers[1]->sent(), (Lines{"?system.numberaxes", "?A2.dadd"}));
    ASSERT_EQ(second->childCount(), 1);
    EXPECT_EQ(deviceCount(), 0);

    // The ring scan from the Ethernet page's Connect button, through its own controller.
    controllers[1]->transcript->clear();
    // Yes starts the scan and No declines clearing the drive addresses, so the ring's phase is
    // read but not written.
    script->answer(dlg::Result::Yes).answer(dlg::Result::No);
    s->PicBtn1->click();
    EXPECT_EQ(controllers[1]->sent(),
              (Lines{"?ver", "?sercos.phase", "?axislist", "?A1.dadd", "?A1.simulated", "?A2.dadd", "?A2.simulated"}));
    // The scan's two drives replaced the A2 added by hand above; had it stayed there would be
    // three children.
    ASSERT_EQ(second->childCount(), 2);
    EXPECT_EQ(second->childNode(0)->key(), "VELTRA   2 SN:S2ScannedSercosDrive1");
    // Drives found through this button get tag 1250. The card scan tests see 1240 from
    // pbtScanSercos and 1200 when no Connect button was pressed.
    EXPECT_EQ(second->childNode(0)->tag(), "1250");
    EXPECT_EQ(boxes().back().text, "The scan for Sercos drives was successful.   2 drives were detected.");
    EXPECT_EQ(g.gLastController, 0u);
    EXPECT_EQ(deviceCount(), 0);
    EXPECT_TRUE(controllers[0]->sent().empty()) << "the first controller was never asked";
}

TEST_F(ComSet3EthernetTest, NoControllersLeavesNoEthernetNode) {
    // Both controllers still listen, but the discovery no longer answers for them, so the scan has
    // nothing to list.
    road.rbootp.setSilent(0, true);
    road.rbootp.setSilent(1, true);
    open();
    // No controller counted: no warning.
    s->ScanEthernetControllers();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Controller Scan Complete");
    EXPECT_EQ(boxes()[0].text, "No VELTRA Controllers were found.");
    // The tree counts as changed after a scan even when nothing was found and it was empty before.
    EXPECT_TRUE(s->treeChanged());
    EXPECT_EQ(s->tvwDevTable->nodeCount(), 0);
}

} // namespace
} // namespace tunedeck::configurator::test
