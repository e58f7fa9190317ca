// The VLSC axis status screen offscreen against an in-process controller.
#include "status/frmVLSCSercosStatus.h"

#include "status_fixture.h"

#include "platform/dialogs.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tunedeck::configurator::status::test {
namespace {

using namespace std::chrono_literals;

// Runs the screen against the in-process controller only: no serial drive is started, so the
// transcript compared is controller.commands, where reads appear with a leading "?".
class VlscStatusTest : public StatusFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        // The controller shares the fixture's virtual clock, so its time and the screen's advance
        // together.
        controller.clock = &vclock;
        // Makes A1 the current axis, which is why the enable query reads "?A1.enable" in the
        // transcripts.
        onControllerAxis(kVlscAxis);
        // Tests that need another version or other replies must set them before withScreen,
        // because opening the screen already reads its page.
        g.gFirmwareVersion = 300;
        controller.values["ErrorHistory"] = "E05 Under voltage\r\nE12 Over current";
    }
    void withScreen(int16_t page, const std::function<void(frmVLSCSercosStatus&)>& act) {
        frmVLSCSercosStatus screen(ctx);
        testkit::withScreen(screen, page, act);
    }
};

using testkit::grab;

TEST_F(VlscStatusTest, ErrorHistoryIsReadAndCleared) {
    withScreen(kNoPagePreset, [&](frmVLSCSercosStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmVLSCSercosStatus::kPageErrorHistory);
        // The page's own read comes first, then the first poll cycle adds the two enable queries.
        EXPECT_EQ(controller.commands, (Lines{"?ErrorHistory", "?A1.enable", "?system.enable"}));
        EXPECT_TRUE(s.txtErrorHistory->toPlainText().contains("E12 Over current"));
        EXPECT_TRUE(s.fra3DSysEnable->isHidden());
        grab(s, "frmVLSCSercosStatus-page0");
        controller.commands.clear();
        // Emptied before the click, because the handler reads the history again right after
        // ErrorHistoryClear and shows that reply.
        controller.values["ErrorHistory"] = "";
        s.pbtClearFaults->click();
        EXPECT_EQ(controller.commands, (Lines{"ErrorHistoryClear", "?ErrorHistory"}));
        EXPECT_TRUE(s.txtErrorHistory->toPlainText().isEmpty());
        controller.commands.clear();
        s.pbtStop->click();
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_EQ(g.gSystemEnable, 0);
        // Only the last command is pinned: Stop ends by reading the history again, whatever it
        // sends before that.
        EXPECT_EQ(controller.commands.back(), "?ErrorHistory");
    });
}

TEST_F(VlscStatusTest, FaultModesPresetReadsBeforeThePoll) {
    controller.values["RELAYMODE"] = "2";
    controller.values["RELAY"] = "1";
    withScreen(frmVLSCSercosStatus::kPageFaultModes, [&](frmVLSCSercosStatus& s) {
        // Firmware 3.00: no UV reads; then the poll loop's first cycle.
        EXPECT_EQ(controller.commands, (Lines{"?RELAYMODE", "?RELAY", "?A1.enable", "?system.enable"}));
        // The reply "2" selects the option with index 2, and RELAY "1" is shown as "On".
        EXPECT_TRUE(s.optRelayMode(2).value());
        EXPECT_EQ(s.lblRelay->text(), "On");
        EXPECT_TRUE(s.fraUVMODE->isHidden());
        EXPECT_TRUE(s.fra3DACTFAULT->isHidden());
        controller.commands.clear();
        s.optRelayMode(1).click();
        // Checks the first command alone, so reads that follow the write do not matter here.
        EXPECT_EQ(controller.commands.front(), "RELAYMODE= 1");
        grab(s, "frmVLSCSercosStatus-page1");
    });
}

TEST_F(VlscStatusTest, EnableOptionShowsTheAxisStateAsTheScreenOpens) {
    controller.values["A1.enable"] = "1";
    withScreen(kNoPagePreset, [&](frmVLSCSercosStatus& s) {
        // The loop's ticks are a day apart: only the first cycle, at activation, has run.
        EXPECT_EQ(s.poll().passes(), 1);
        EXPECT_TRUE(s.optEnable(1).value());
        // The reply "1" reaches the shared global as well as the option button.
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(controller.commands, (Lines{"?ErrorHistory", "?A1.enable", "?system.enable"}));
    });
}

TEST_F(VlscStatusTest, OffLineSaysSoAndSendsNothing) {
    g.gCommMode = kDemo;
    g.gAxisEnable = 1;
    withScreen(kNoPagePreset, [&](frmVLSCSercosStatus& s) {
        EXPECT_TRUE(s.optEnable(1).value());  // the user's choice shows as the screen opens
        EXPECT_EQ(s.txtErrorHistory->toPlainText(), "Error History is not available in Offline mode");
        s.pbtClearFaults->click();
        s.pbtStop->click();
        s.poll().pollOnce();
        // The option started at 1; after Stop and one poll pass it shows 0, without a query to the
        // controller.
        EXPECT_TRUE(s.optEnable(0).value());
        s.pbtISTOPDefault_Click();
    });
    // Checked after the screen has closed, so opening, the clicks, the poll pass and closing are
    // all covered.
    EXPECT_TRUE(controller.commands.empty());
}

} // namespace
} // namespace tunedeck::configurator::status::test
