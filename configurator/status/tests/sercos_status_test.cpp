// The SERCOS drive status screen offscreen against an in-process controller with a SERCOS
// drive behind it; the controller's list of commands is the transcript the tests compare.
#include "status/frmSercosStatus.h"

#include "status_fixture.h"

#include "kit/colors.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QLabel>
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

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;

// Puts a SERCOS drive behind the in-process controller for the tests below. They preset its
// replies, drive the screen's controls and then compare the commands, variable reads and variable
// writes it recorded.
class SercosStatusTest : public StatusFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        controller.clock = &vclock;
        onControllerAxis(kSercosDrive);
        g.gFirmwareVersion = 350;
    }

    // The screen lives for this call alone, so act must not keep the reference. Replies and
    // globals that the opening page depends on have to be set before the call.
    void withScreen(int16_t page, const std::function<void(frmSercosStatus&)>& act) {
        frmSercosStatus screen(ctx);
        testkit::withScreen(screen, page, act);
    }
    // Keeps the IDN reads in the order sent. The rfind test at position 0 matches the prefix,
    // which leaves out the poll's enable reads.
    Lines idnReads() const {
        Lines out;
        for (const auto& c : controller.commands)
            if (c.rfind("?IDNValue(", 0) == 0) out.push_back(c);
        return out;
    }
};

using testkit::grab;

TEST_F(SercosStatusTest, DiagnosticTablesFromTheDrivesWords) {
    controller.idns[11] = "32769";
    controller.idns[12] = "-32768";
    // IDN 13 cannot be read.
    withScreen(0, [&](frmSercosStatus& s) {
        // Opening page 0 reads its own three tables and no others; IDN 14 belongs to page 2.
        EXPECT_EQ(idnReads(), (Lines{"?IDNValue(1,11,7)", "?IDNValue(1,12,7)", "?IDNValue(1,13,7)"}));
        EXPECT_EQ(s.lblC1DBits->text(), "Value:  1000000000000001");
        EXPECT_EQ(s.lblC1D(0).text(), "YES");
        EXPECT_EQ(kit::backColor(s.lblC1D(0)), 0x0000FFu);
        EXPECT_EQ(s.lblC1D(15).text(), "YES");
        EXPECT_EQ(s.lblC1D(1).text(), "No");
        EXPECT_EQ(kit::backColor(s.lblC1D(1)), 0xFFFFFFu);
        // Bit 3 is reserved in IDN 11, so it shows N/A although the word was read. Bit 1 of IDN 13
        // below is live and shows N/A because its read failed.
        EXPECT_EQ(s.lblC1D(3).text(), "N/A");
        EXPECT_EQ(s.lblC2DBits->text(), "Value:  1000000000000000");
        EXPECT_EQ(s.lblC2D(15).text(), "YES");
        EXPECT_EQ(s.lblC3DBits->text(), "Value:  Not Available");
        EXPECT_EQ(s.lblC3D(1).text(), "N/A");
        grab(s, "frmSercosStatus-page0");

        // Set after the screen has opened, so the YES below proves that selecting the page reads
        // the word then. A value of 4 sets bit 2.
        controller.idns[14] = "4";
        s.tbpStatus->selectPage(2);
        EXPECT_EQ(s.lblCommStatus(2).text(), "YES");
        EXPECT_EQ(kit::backColor(s.lblCommStatus(2)), 0x00FFFFu);
        EXPECT_EQ(s.lblCommStatus(0).text(), "No");
        grab(s, "frmSercosStatus-page2");
    });
}

TEST_F(SercosStatusTest, FaultsHistoryTalksToTheAxissControllerInOrder) {
    // The keys are the queries without their question mark. The screen declares p and sets it to
    // 0x8000 before using it, so p+239 stands for 33007.
    controller.values["istr(1,p+239,7)"] = "0:10 Over voltage";
    controller.values["istr(1,95,7)"] = "No fault";
    controller.values["istr(1,p+240,7)"] = "12:34";
    withScreen(4, [&](frmSercosStatus& s) {
        // The page's reads, then the poll loop's first cycle.
        const Lines expected = {"?A1.dadd",        "common shared p as long", "p=0x8000",
                                "?istr(1,p+239,7)", "?istr(1,95,7)",           "?istr(1,p+240,7)",
                                "?A1.enable",       "?system.enable"};
        // Takes as many commands from the end as are expected, whatever the opening sent before
        // them. The min keeps the iterator from going in front of begin() when fewer were sent;
        // the comparison then fails normally.
        Lines tail(controller.commands.end() - static_cast<long>(std::min(controller.commands.size(), expected.size())),
                   controller.commands.end());
        EXPECT_EQ(tail, expected);
        EXPECT_EQ(s.time_fault->text(), "0:10 Over voltage");
        EXPECT_EQ(s.confault->text(), "No fault");
        EXPECT_EQ(s.time->text(), "12:34");
        EXPECT_EQ(s.driveAddress(), "1");
        grab(s, "frmSercosStatus-page4");

        // Clear asks first; Cancel sends nothing.
        controller.commands.clear();
        // The answer is queued before the click because the question is put and answered while
        // click() runs.
        script->answer(dlg::Result::Cancel);
        s.resetfaults->click();
        EXPECT_TRUE(controller.commands.empty());
        script->answer(dlg::Result::OK);
        const auto before = vclock.now();
        s.resetfaults->click();
        // Clearing writes 3, then 0, then reads the fault text again so that the page shows the
        // result.
        EXPECT_EQ(controller.commands, (Lines{"wival drive=1 idn=p+241 value=3", "wival drive=1 idn=p+241 value=0",
                                              "?istr(1,p+239,7)"}));
        // Measured on the fixture's virtual clock: the clear sequence takes at least a second of
        // it.
        EXPECT_GE(vclock.now() - before, 1000ms);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().text, "Are you sure you want to clear the Fault History Buffer?");

        // An unknown query is refused: the failure text stands in its place.
        controller.values.erase("istr(1,95,7)");
        s.Controller_fault->click();
        EXPECT_EQ(s.confault->text(), "Error in calling idn 95(Controller Fault)");
    });
}

TEST_F(SercosStatusTest, FaultModesPageAndItsCommandForms) {
    // UVMODE 2 is what makes the UVTIME field editable; choosing mode 1 further down disables it
    // again.
    controller.driveVariables = {{"RELAYMODE", "3"}, {"RELAY", "0"}, {"UVMODE", "2"}, {"UVTIME", "20"}};
    withScreen(3, [&](frmSercosStatus& s) {
        EXPECT_EQ(controller.variableReads, (Lines{"RELAYMODE", "RELAY", "UVMODE", "UVTIME"}));
        EXPECT_TRUE(s.optRelayMode(0).value());  // 3 has no button: option 0
        EXPECT_EQ(s.lblRelay->text(), "OFF");
        EXPECT_TRUE(s.optUVMODE(2).value());
        EXPECT_TRUE(s.txtUVTIME->isEnabled());
        EXPECT_EQ(s.txtUVTIME->text(), "20");
        EXPECT_TRUE(s.fra3DACTFAULT->isHidden());
        EXPECT_FALSE(s.optUVRecover(0).isEnabled());
        EXPECT_TRUE(s.tbpStatus->pageHidden(5));
        // Drops whatever was recorded during opening, so the four writes counted below come from
        // the four actions.
        controller.variableWrites.clear();
        s.optRelayMode(2).click();
        s.optUVMODE(1).click();
        EXPECT_FALSE(s.txtUVTIME->isEnabled());
        s.optActFault(1).click();
        // A disabled button would not pass a click on, so the handler is called directly to check
        // the command it writes.
        s.optUVRecover_Click(1);  // the button itself is disabled here
        ASSERT_EQ(controller.variableWrites.size(), 4u);
        // The exact text matters: RELAYMODE and UVMODE are written with a space before the number,
        // ACTFAULT and UVRECOVER without one.
        EXPECT_EQ(controller.variableWrites[0], (std::pair<std::string, std::string>{"RELAYMODE", " 2"}));
        EXPECT_EQ(controller.variableWrites[1], (std::pair<std::string, std::string>{"UVMODE", " 1"}));
        EXPECT_EQ(controller.variableWrites[2], (std::pair<std::string, std::string>{"ACTFAULT", "1"}));
        EXPECT_EQ(controller.variableWrites[3], (std::pair<std::string, std::string>{"UVRECOVER", "1"}));
        grab(s, "frmSercosStatus-page3");
    });
}

TEST_F(SercosStatusTest, EnableStopAndClearFaultsCommands) {
    withScreen(2, [&](frmSercosStatus& s) {
        EXPECT_FALSE(s.fra3DSysEnable->isHidden());
        controller.commands.clear();
        s.optSysEnable(0).click();
        EXPECT_EQ(controller.commands.front(), "system.enable=0");
        controller.variableWrites.clear();
        s.pbtStop->click();
        // Stop may write more than these two, but "stop" has to come first and "proceed" straight
        // after it. The controller records both among the variable writes, not in commands.
        ASSERT_GE(controller.variableWrites.size(), 2u);
        EXPECT_EQ(controller.variableWrites[0].first, "stop A1");
        EXPECT_EQ(controller.variableWrites[1].first, "proceed A1");
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_EQ(g.gSystemEnable, 0);
        controller.commands.clear();
        s.pbtClearFaults->click();
        // Looks for 99, the IDN of the class 1 reset, anywhere in a command, because other
        // commands may surround it.
        EXPECT_NE(std::find_if(controller.commands.begin(), controller.commands.end(),
                               [](const std::string& c) { return c.find("99") != std::string::npos; }),
                  controller.commands.end());
    });
}

TEST_F(SercosStatusTest, EnableOptionsShowTheControllersStateAsTheScreenOpens) {
    controller.values["A1.enable"] = "1";
    controller.values["system.enable"] = "1";
    withScreen(0, [&](frmSercosStatus& s) {
        // The loop's ticks are a day apart: only the first cycle, at activation, has run.
        EXPECT_EQ(s.poll().passes(), 1);
        EXPECT_TRUE(s.optEnable(1).value());
        EXPECT_TRUE(s.optSysEnable(1).value());
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(g.gSystemEnable, 1);
        // The page is filled first, then the enable state read.
        ASSERT_GE(controller.commands.size(), 2u);
        EXPECT_EQ(Lines(controller.commands.end() - 2, controller.commands.end()),
                  (Lines{"?A1.enable", "?system.enable"}));
    });
}

TEST_F(SercosStatusTest, OffLineSendsNothing) {
    // The mode is set before the screen is built, so the opening reads are covered by the silence
    // checked at the end.
    g.gCommMode = kOffLine;
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    withScreen(0, [&](frmSercosStatus& s) {
        // The user's choices show as the screen opens.
        EXPECT_TRUE(s.optEnable(1).value());
        EXPECT_TRUE(s.optSysEnable(1).value());
        // Off line the page decodes a word of zero, so live bits read No; this differs from a
        // failed read, which shows Not Available.
        EXPECT_EQ(s.lblC1DBits->text(), "Value:  0000000000000000");
        EXPECT_EQ(s.lblC1D(0).text(), "No");
        s.tbpStatus->selectPage(4);
        // Answering OK takes the clear past its question, so the absence of commands is due to the
        // mode and not to a Cancel.
        script->answer(dlg::Result::OK);
        s.resetfaults->click();
        s.refreshfaults->click();
        s.tbpStatus->selectPage(3);
        s.optRelayMode(1).click();
        s.pbtStop->click();
        s.pbtClearFaults->click();
        s.poll().pollOnce();
        // Both options were 1 at opening. After Stop and one poll they show 0, without the
        // controller having been asked.
        EXPECT_TRUE(s.optEnable(0).value());
        EXPECT_TRUE(s.optSysEnable(0).value());
    });
    // Nothing was cleared along the way, so these lists cover the screen's whole life, from
    // opening to closing.
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_TRUE(controller.variableReads.empty());
    EXPECT_TRUE(controller.variableWrites.empty());
}

} // namespace
} // namespace tunedeck::configurator::status::test
