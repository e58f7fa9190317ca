// The Device Explorer over the real device API library with a controller on a simulated card
// in the test's own process: the controller queries of the Device Info panel and of OK.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "connection/frmComSet3.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

// Counts by walking an iterator until it yields no further device, so controllers and axes count
// alike: one controller with two axes gives 3. The iterator is destroyed before the return,
// because the tests call this repeatedly.
int deviceCount() {
    int n = 0;
    VQITERATOR it = VQCreateDeviceIterator(0, 0);
    while (VQGetNextDevice(it)) ++n;
    VQDestroyDeviceIterator(it);
    return n;
}

// Each test starts with a two-axis simulated controller running but no device created in the
// library. Tests that need live handles call controllerWithAxes() before they load the screen,
// since load() mirrors the devices that exist at that moment.
class ComSet3CardTest : public testkit::CardRoadFixture {
protected:
    void SetUp() override {
        CardRoadFixture::SetUp();
        sim::ControllerSetup setup;
        setup.axes = 2;
        startController(setup);
        g.gCommMode = kOnLine;
        g.gComBaudRates.fill(9600);
        g.gDeviceTableFile.clear();
        // The restart hook works on the library inside the test's own process: terminate first,
        // then initialize, so a restart leaves it ready for use again.
        ctx.shell.restartDeviceApi = [] {
            VQTerminate();
            VQInitialize();
        };
    }
    // Makes the three devices whose count the tests check: one controller on card 1 and two axes
    // created under its handle. The ASSERT macros need a void function, so the handle is handed
    // over through mc rather than returned.
    void controllerWithAxes() {
        mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
        ASSERT_NE(mc, 0u);
        ASSERT_NE(VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc), 0u);
        ASSERT_NE(VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A2", mc), 0u);
    }
    std::vector<std::string> sent() const { return transcript->lines(); }
};

TEST_F(ComSet3CardTest, ControllerAndAxesAreMirroredAndAskedThroughTheirLiveHandle) {
    controllerWithAxes();
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    // A mirrored node's key is the live handle in decimal followed by "x", so handle 5 would be
    // found under "5x".
    auto* mcNode = t.node(QString::number(mc) + "x");
    ASSERT_NE(mcNode, nullptr);
    EXPECT_EQ(mcNode->tag(), "3340");
    EXPECT_EQ(mcNode->image(), "mcicon3");
    ASSERT_EQ(mcNode->childCount(), 2);
    EXPECT_EQ(mcNode->childNode(0)->text(), "A1");
    EXPECT_EQ(mcNode->childNode(0)->tag(), "1230");
    EXPECT_EQ(s.lblControllerCount->text(), " 1");
    EXPECT_EQ(s.lblSercosAxisCount->text(), " 2");

    // One activation costs one controller round trip, whatever the node.
    transcript->clear();
    t.setSelectedNode(mcNode);
    // The whole list is compared, so a second query or a different one fails the test, not just a
    // missing one.
    EXPECT_EQ(sent(), (std::vector<std::string>{"?axislist"}));
    EXPECT_EQ(s.txtAxisList->toPlainText(), "A1,A2");
    EXPECT_EQ(s.lblDeviceType->text(), " Controller");
    EXPECT_EQ(s.lblCommType->text(), " Plug-in card");
    EXPECT_EQ(s.lblDriveAddress->text(), " Not Applicable");
    EXPECT_TRUE(s.mnuDevicesAddSercosDrive->isEnabled());
    transcript->clear();
    t.setSelectedNode(mcNode->childNode(1));
    EXPECT_EQ(sent(), (std::vector<std::string>{"?A2.dadd"}));
    EXPECT_EQ(s.lblDriveAddress->text(), "2 ");
    EXPECT_EQ(s.lblCommType->text(), " Sercos");
    EXPECT_EQ(deviceCount(), 3) << "no temporary controller while the handles live";
    // The screenshot is taken only when the variable names a directory. It comes after the last
    // check, because selecting the controller again would send another query.
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR")) {
        s.show();
        t.setSelectedNode(mcNode);
        QCoreApplication::processEvents();
        s.grab().save(QString("%1/frmComSet3_controller.png").arg(dir));
    }
}

TEST_F(ComSet3CardTest, OkWithAnInvalidAxisNameStaysAndLaterQueriesUseATemporaryController) {
    controllerWithAxes();
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    auto* mcNode = t.node(QString::number(mc) + "x");
    // The controller's axes are A1 and A2, so "ZZ" is a name it does not have, and OK has to
    // refuse it.
    mcNode->childNode(1)->setText("ZZ");
    s.pbtExit->click();
    EXPECT_TRUE(s.isLoaded());
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().title, "Invalid Sercos Axis Name");
    EXPECT_NE(boxes().back().text.find("Axis \"ZZ\" under"), std::string::npos) << boxes().back().text;
    EXPECT_EQ(deviceCount(), 0) << "the list stays empty";
    EXPECT_TRUE(s.listDestroyed());

    // The keys name destroyed devices now: the panel asks through a temporary controller on
    // the node's card, gone again afterwards.
    transcript->clear();
    t.setSelectedNode(mcNode);
    EXPECT_EQ(s.txtAxisList->toPlainText(), "A1,A2");
    t.setSelectedNode(mcNode->childNode(0));
    EXPECT_EQ(s.lblDriveAddress->text(), "1 ");
    EXPECT_EQ(deviceCount(), 0);

    // Renamed back, OK rebuilds the list and leaves.
    mcNode->childNode(1)->setText("A2");
    // The second OK starts from an empty device list, so the count of 3 below shows that the
    // controller and both axes were created anew.
    s.pbtExit->click();
    EXPECT_FALSE(s.isLoaded());
    EXPECT_EQ(deviceCount(), 3);
    EXPECT_EQ(g.gTableSercosAxes, 2);
    EXPECT_NE(g.gLastController, 0u);
}

TEST_F(ComSet3CardTest, HandAddedAndEthernetNodesHaveNoLiveHandle) {
    frmComSet3 s(ctx);
    s.load();
    auto& t = *s.tvwDevTable;
    auto* card = t.add("", "MC1", "VLMC Controller", "mcicon3");
    card->setTag("3340");
    t.setSelectedNode(card);
    EXPECT_EQ(s.txtAxisList->toPlainText(), "A1,A2") << "a temporary controller on card 1";
    EXPECT_EQ(deviceCount(), 0);

    auto* eth = t.add("", "ETH1", "Ethernet Controller", "contricon");
    eth->setTag("3350");
    t.add("ETH1", "SercosDrive1", "A1", "vlicon")->setTag("1230");
    t.setSelectedNode(eth);
    EXPECT_EQ(s.txtAxisList->toPlainText(), "Not Available") << "no controller from an empty descriptor";
    EXPECT_EQ(s.lblCommType->text(), " Ethernet");
    // OK may show more than one box. The count taken before the click is the index of the first
    // new one, which is the box checked below.
    const size_t before = boxes().size();
    s.pbtExit->click();
    ASSERT_GT(boxes().size(), before);
    EXPECT_NE(boxes()[before].text.find("Ethernet Controller"), std::string::npos) << boxes()[before].text;
}

TEST_F(ComSet3CardTest, OkWhoseAxesAllFailSaysNoDrivesDefined) {
    // One row per communication mode: the answer given to the box, the title expected, and whether
    // OK then closes the screen. Result::OK also marks a row that queues no scripted answer.
    struct Case {
        int16_t mode;
        dlg::Result answer;
        const char* title;
        bool leaves;
    };
    // On line the box only informs and the screen stays; off line it is a question, and Yes lets
    // the screen close although no axis was made.
    const Case cases[] = {
        {kOnLine, dlg::Result::OK, "No Drives Defined", false},
        {kOffLine, dlg::Result::Yes, "Warning:  No Drives Defined", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        g.gCommMode = c.mode;
        frmComSet3 s(ctx);
        s.load();
        // The controller is made, its one axis (a name the device API refuses) is not.
        s.tvwDevTable->add("", "MC1", "VLMC Controller", "mcicon3")->setTag("3340");
        // The empty text is the axis name that gets refused. The controller above it still
        // succeeds, which is why one device is defined and one remains in the list.
        s.tvwDevTable->add("MC1", "SercosDrive1", "", "vlicon")->setTag("1230");
        const size_t before = boxes().size();
        if (c.answer != dlg::Result::OK) script->answer(c.answer);
        s.pbtExit->click();
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back().title, c.title);
        EXPECT_EQ(s.isLoaded(), !c.leaves);
        EXPECT_EQ(g.gDevicesDefined, 1);
        EXPECT_EQ(deviceCount(), 1) << "the list stays as rebuilt";
        // Only the on-line row leaves the screen loaded; it is unloaded here before the next row
        // builds its own.
        if (s.isLoaded()) s.unload();
    }
}

// In "VELTRA   11 SN:123" the number starts at the tenth character. Read whole it is 11, which
// selects slot 10 of the scan arrays, as they count from 0.
TEST_F(ComSet3CardTest, ScanIndexIsReadWholeFromTheTenthCharacter) {
    frmComSet3 s(ctx);
    s.load();
    s.mScanAddresses[10] = "10.0.0.11";
    s.mScanNames[10] = "CELL11";
    s.mScanAddresses[0] = "10.0.0.1";
    auto* n = s.tvwDevTable->add("", "ETH11", "VELTRA   11 SN:123", "contricon");
    n->setTag("3350");
    s.tvwDevTable->setSelectedNode(n);
    EXPECT_EQ(s.Label3->text(), "IP Address: ");
    EXPECT_EQ(s.lblDriveAddress->text(), "10.0.0.11 ");
    EXPECT_EQ(s.lblCommPortCaption->text(), "Controller Name: ");
    EXPECT_EQ(s.lblCommPort->text(), "CELL11 ");
}

} // namespace
} // namespace tunedeck::configurator::test
