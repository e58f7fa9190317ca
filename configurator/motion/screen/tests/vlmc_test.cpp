// The controller axis properties screen and its jerk dialog offscreen, off-line, in demo mode
// and on a serial drive on a pseudo-terminal: layouts per device kind, tool tips, the
// cross-links and their follow-ups. Nothing may reach the line unless on-line.
#include "motion/frmJerk.h"
#include "motion/frmVLMC.h"
#include "motion/register.h"

#include "testkit/serial_line.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// Compared as a whole with the box text, so the double space after each sentence and the space
// that joins the two literals count.
constexpr const char* kSerialAxisBox =
    "You have switched to an axis that does not contain a VELTRA MC.  This screen will now close and return you to "
    "the previous screen.";

// Tests set the globals first and then call open(), so the device kind and mode are already in
// place when the screen is built. The screen stays allocated after it closes, which lets a test
// still ask it for isLoaded() or its title.
class VlmcTest : public testkit::SerialLineFixture {
protected:
    // Inherits the constructors and brings Form_Activate into public access, so code outside the
    // class can call it.
    struct Vlmc : frmVLMC {
        using frmVLMC::frmVLMC;
        using frmVLMC::Form_Activate;
    };
    // Owned by the fixture. open() builds the new screen before the assignment destroys the old
    // one, so the two overlap briefly; the loops click pbtExit first so that the earlier screen
    // has already closed by then.
    std::unique_ptr<Vlmc> s;

    void TearDown() override {
        // The screen was built on ctx, so it is destroyed before the base fixture takes its own
        // state down.
        s.reset();
        SerialLineFixture::TearDown();
    }
    // A serial drive on the line; the screen is told the mode and kind after the port opened.
    void serialLine() {
        onSerialLine();
        knownSerialDrive();
    }
    // Changes globals and nothing else: a line opened earlier by serialLine() stays connected. The
    // amplifier type is set to 2 on each call, so a test that needs another value must assign it
    // afterwards; the motor type is left as it was.
    void offLine(int kind, int16_t mode = kOffLine) {
        g.gCommMode = mode;
        g.gControllerType = int16_t(kind);
        g.gAmplifierType = 2;
    }
    void open(int16_t page = kNoPagePreset) {
        s = std::make_unique<Vlmc>(ctx);
        // A failed ASSERT here returns from open() and not from the test that called it, so the
        // calling test carries on with the failure recorded.
        ASSERT_TRUE(testkit::showAsOpened(*s, page));
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    // Returns the indices of the pages that are not hidden, in ascending order. Indices do not
    // close up around a hidden page: a SERCOS drive without page 5 gives 0, 1, 2, 3, 4, 6.
    std::vector<int> shownPages() {
        std::vector<int> p;
        for (int i = 0; i < s->tbpAxis->pageCount(); ++i)
            if (!s->tbpAxis->pageHidden(i)) p.push_back(i);
        return p;
    }
    // Replaces the text and then commits it with Return. sendEvent() delivers the key
    // synchronously, so the box's handler has run when this returns. A box that is not a QLineEdit
    // gets the key alone.
    static void enter(QWidget* box, const char* text) {
        if (auto* e = qobject_cast<QLineEdit*>(box)) e->setText(QString::fromLatin1(text));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
    }
    // Enters text without Return, leaving the edit pending. The key code is Key_0 whatever the
    // text is; the characters travel in the event's text, which is what a line edit inserts.
    static void type(QWidget* box, const char* text) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(box, &key);
    }
};

TEST_F(VlmcTest, LayoutPerDeviceKind) {
    struct Case {
        int kind;
        const char* caption;
        std::vector<int> pages;
        int tabsPerRow;
        const char *decstop, *disspeed, *distime, *disspeedMax;
        int help;
    };
    // The row width follows the page count: seven pages at 4 per row and six at 3 per row both
    // make two rows, while the two VLSC pages fit in one. A new device kind needs a row here with
    // its page indices in ascending order.
    const Case cases[] = {
        {kSerialDrive, "VELTRA MC Properties", {0, 1, 2, 3, 4, 5, 6}, 4, "0", "0", "0", "MSPEED", 27070},
        {kSercosDrive, "VELTRA MC Properties", {0, 1, 2, 3, 4, 6}, 3, "0", "0", "0", "MSPEED", 27070},
        {kVlscAxis, "VELTRA VLSC Properties", {0, 1}, 2, "5000", "20", "10", "12000", 27080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        offLine(c.kind);
        open();
        // The expected visibilities below are written in terms of these two flags. A serial drive
        // sets neither, so for it the terminal button and the number-of-axes frame are expected,
        // and the SERCOS frames are not.
        const bool sercos = c.kind == kSercosDrive, vlsc = c.kind == kVlscAxis;
        EXPECT_EQ(s->windowTitle(), c.caption);
        EXPECT_EQ(shownPages(), c.pages);
        EXPECT_EQ(s->tbpAxis->tabsPerRow(), c.tabsPerRow);
        EXPECT_EQ(s->txtDECSTOP->text(), c.decstop);
        EXPECT_EQ(s->txtDISSPEED->text(), c.disspeed);
        EXPECT_EQ(s->txtDISTIME->text(), c.distime);
        EXPECT_EQ(s->lblDISSPEEDMax->text(), c.disspeedMax);
        EXPECT_EQ(s->mHelpContextID, c.help);
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(s.get(), &f1);
        const auto helps = script->requestsOf<dlg::HelpRequest>();
        // The script is not reset between passes, so requests from earlier kinds may still be
        // listed; back() picks the one this F1 caused.
        ASSERT_FALSE(helps.empty());
        EXPECT_EQ(helps.back().contextId, uint32_t(c.help));
        EXPECT_EQ(s->tbpAxis->pageCaption(0), "Ge&neral Properties");
        EXPECT_EQ(s->tbpAxis->pageCaption(1), "&Acceleration Properties");
        // Page 1 shows what the kind offers.
        ASSERT_TRUE(s->tbpAxis->selectPage(1));
        // isVisible() is true only when all the parents are visible too, so the page has to be
        // selected before its widgets are checked.
        EXPECT_EQ(s->fra3DActiveDisable->isVisible(), vlsc);
        EXPECT_EQ(s->pbtadv->isVisible(), vlsc);
        EXPECT_EQ(s->fra3DMCAccProps->isVisible(), sercos);
        EXPECT_EQ(s->fra3DSysEnable->isVisible(), sercos);
        EXPECT_EQ(s->pbtTerminal->isVisible(), !sercos);
        EXPECT_FALSE(s->pbtLinCvt->isVisible());
        EXPECT_EQ(s->optActFault(0).isEnabled(), !vlsc);
        EXPECT_EQ(s->lblACCunits->text(), "RPM/sec");
        grab("vlmc_accel_kind" + std::to_string(c.kind));
        ASSERT_TRUE(s->tbpAxis->selectPage(0));
        EXPECT_EQ(s->fraNumberAxes->isVisible(), !vlsc);
        EXPECT_EQ(s->fraAxisDriveAddress->isVisible(), !vlsc);
        EXPECT_EQ(s->Frame3D7->title(), vlsc ? "System Clock (time since SC power-up)"
                                             : "System Clock (time since MC power-up)");
        grab("vlmc_general_kind" + std::to_string(c.kind));
        if (!vlsc) {
            ASSERT_TRUE(s->tbpAxis->selectPage(2));
            EXPECT_TRUE(s->txtSystemVelocityOverride->isVisible());
            EXPECT_FALSE(s->txtVLim->isVisible());
            EXPECT_TRUE(s->txtAxisVelocityMaximum->isEnabled());
            EXPECT_EQ(s->Frame3D2->isVisible(), sercos);
            grab("vlmc_velocity_kind" + std::to_string(c.kind));
            ASSERT_TRUE(s->tbpAxis->selectPage(3));
            EXPECT_FALSE(s->frIssettled->isVisible());
            EXPECT_EQ(s->Frame3D3->isVisible(), sercos);
            grab("vlmc_position_kind" + std::to_string(c.kind));
            // Page 5 is left out because the SERCOS layout hides it and selecting it would not
            // work for both kinds.
            for (int p : {4, 6}) {
                ASSERT_TRUE(s->tbpAxis->selectPage(p));
                grab("vlmc_page" + std::to_string(p) + "_kind" + std::to_string(c.kind));
            }
        } else {
            // Page 2 is hidden for this kind, so isVisible() would be false for its widgets in any
            // case. isHidden() reads the widget's own flag and still tells the arrangements apart.
            EXPECT_FALSE(s->txtAxisVelocityMaximum->isEnabled());
            // Pages the kind hides keep their own arrangement.
            EXPECT_FALSE(s->txtVLim->isHidden());
            EXPECT_TRUE(s->txtSystemVelocityOverride->isHidden());
            EXPECT_TRUE(s->Label27->isHidden());
            EXPECT_TRUE(s->pbtAxisVelocityMaxDefault->isHidden());
            EXPECT_FALSE(s->frIssettled->isHidden());
        }
        // Lets pending layout work finish before text is measured against widget widths. The
        // isVisible() filter restricts the loop to what is showing now: page 6 was selected last
        // for the drives and page 0 for the VLSC axis.
        QApplication::processEvents();
        for (QWidget* w : s->findChildren<QWidget*>()) {
            if (w->isVisible() && !w->objectName().isEmpty() &&
                (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) {
                EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString() << " " << w->width() << " "
                                               << kit::sizeForText(*w, kit::shownText(*w)).width();
            }
        }
        s->pbtExit->click();
        EXPECT_EQ(g.gVlmcOpen, 0);
    }
    // A linear motor's units; older amplifiers show the calculator and hide two frames.
    offLine(kVlscAxis);
    g.gMotorType = 2;
    // Must come after offLine(), which sets the type to 2, and before open(), which lays the
    // screen out.
    g.gAmplifierType = 1;
    open(1);
    EXPECT_EQ(s->lblACCunits->text(), "mm/sec/sec");
    EXPECT_EQ(s->lblDECSTOPunits->text(), "mm/sec/msec");
    EXPECT_TRUE(s->pbtLinCvt->isVisible());
    EXPECT_FALSE(s->fra3DDISSPEED->isVisible());
    EXPECT_FALSE(s->fra3DDISTIME->isVisible());
}

TEST_F(VlmcTest, DefaultToolTipsNameTheControllerKind) {
    for (int kind : {kSercosDrive, kVlscAxis}) {
        offLine(kind);
        open();
        const QString end = kind == kVlscAxis ? "VELTRA SC" : "VELTRA MC";
        for (auto* b : {s->pbtAxisAccelDefault, s->pbtAxisVelocityOverspeedDef, s->pbtSystemVelocityOverrideDef,
                        s->pbtAxisPFacDefault, s->pbtJerkDefault})
            EXPECT_TRUE(b->toolTip().endsWith(end)) << b->objectName().toStdString();
        EXPECT_EQ(s->pbtAxisAccelDefault->toolTip(), "Set Acceleration to its Default Value in the " + end);
        EXPECT_EQ(s->pbtVLim->toolTip(), "Set the Value of VLim Equal to its Default in the " + end);
        // From here on the expected tips do not depend on the kind, so the exit tip names the MC
        // on a VLSC axis as well.
        EXPECT_EQ(s->pbtDECSTOPDefault->toolTip(), "Set DECSTOP=5000");
        EXPECT_EQ(s->pbtExit->toolTip(), "Exit VELTRA MC Axis Properties Screen");
        EXPECT_EQ(s->pbtVLVelocity->toolTip(), "Go to the VELTRA Velocity Limits Screen");
        EXPECT_EQ(s->txtAxisPositionErrorSettle->toolTip(), "PESettle");
        s->pbtExit->click();
    }
}

TEST_F(VlmcTest, OffLineAndDemoSendNothingAndKeepTheUsersChoices) {
    // The line is opened first and offLine() then merely switches the globals, so a stray command
    // would have a live drive to reach and would show up in lines().
    serialLine();
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        offLine(kSercosDrive, mode);
        // Set again on each pass, because Stop in the previous one put the enables to Disable.
        g.gAxisEnable = 1;
        g.gSystemEnable = 1;
        open(1);
        // Cleared after opening, so the lines() check at the end of the pass covers the typing,
        // clicks and polls.
        clearLine();
        type(s->txtAxisAccel, "7");
        EXPECT_TRUE(s->txtAxisAccel->isChanged());
        enter(s->txtAxisAccel, "2500");
        EXPECT_FALSE(s->txtAxisAccel->isChanged());
        s->pbtAxisDecelDefault->click();
        EXPECT_EQ(s->txtAxisDecel->text(), "1000");
        ASSERT_TRUE(s->tbpAxis->selectPage(3));
        s->chkAxisPositionMaxEnable->click();
        EXPECT_EQ(s->chkAxisPositionMaxEnable->value(), 1);
        ASSERT_TRUE(s->tbpAxis->selectPage(4));
        s->optAxisSlave(2).click();
        EXPECT_TRUE(s->optAxisSlave(2).isChecked());
        ASSERT_TRUE(s->tbpAxis->selectPage(2));
        // The maximum is filled in first because the overspeed default is worked out from it: 1000
        // gives 1200, a fifth more.
        s->txtAxisVelocityMaximum->setText("1000");
        s->pbtAxisVelocityOverspeedDef->click();
        EXPECT_EQ(s->txtAxisVelocityOverspeed->text(), "1200");
        enter(s->txtSystemVelocityOverride, "50");
        EXPECT_FALSE(s->txtSystemVelocityOverride->isChanged());
        // The poll shows the enable globals; Stop puts both to Disable.
        s->pollPass();
        EXPECT_TRUE(s->optEnable(1).isChecked());
        EXPECT_TRUE(s->optSysEnable(1).isChecked());
        s->pbtStop->click();
        // The option buttons follow the globals through the poll, so a second pass is needed
        // before Stop's effect is checked.
        s->pollPass();
        EXPECT_TRUE(s->optEnable(0).isChecked());
        EXPECT_TRUE(s->optSysEnable(0).isChecked());
        s->optEnable(1).click();
        EXPECT_EQ(g.gAxisEnable, 1);
        EXPECT_EQ(lines(), Lines{});
        s->pbtExit->click();
    }
}

TEST_F(VlmcTest, JerkDialogOffLine) {
    serialLine();
    g.gCommMode = kOffLine;
    // A local object, so the dialog is gone before TearDown() runs and ctx is still there when it
    // is destroyed.
    frmJerk j(ctx);
    j.load();
    clearLine();
    EXPECT_EQ(j.windowTitle(), "Jerk Property");
    EXPECT_EQ(j.txtAxisJerk->text(), "100000");
    EXPECT_EQ(j.txtAxisJerkMaximum->text(), "100000");
    EXPECT_EQ(j.pbtAxisJerkMaximumDefault->toolTip(), "Set Axis.JMax to its Default Value in the VELTRA MC");
    type(j.txtAxisJerk, "5");
    EXPECT_TRUE(j.txtAxisJerk->isChanged());
    enter(j.txtAxisJerk, "2000");
    EXPECT_FALSE(j.txtAxisJerk->isChanged());
    // The box held 100000 after loading, so 1000 can only have come from this click.
    j.pbtAxisJerkMaximumDefault->click();
    EXPECT_EQ(j.txtAxisJerkMaximum->text(), "1000");
    j.show();
    testkit::grab(j, "jerk");
    EXPECT_EQ(lines(), Lines{});
    j.unload();
}

TEST_F(VlmcTest, CrossLinksCloseWhenTheirScreenIsOpenBelow) {
    // Member pointers let one table drive all the links: the button is applied to the current
    // screen and the flag to the globals.
    struct Case {
        kit::PictureButton* Vlmc::*button;
        int16_t Globals::*flag;
        ScreenId target;
        int16_t page;
    };
    // The position and velocity links each react to either of the two open flags, hence two rows
    // apiece. The acceleration link is the one that asks for a page other than 0.
    const Case cases[] = {
        {&Vlmc::pbtVLPosition, &Globals::gPositionOpen, ids::frmPosition, 0},
        {&Vlmc::pbtVLPosition, &Globals::gVelocityOpen, ids::frmPosition, 0},
        {&Vlmc::pbtVLVelocity, &Globals::gVelocityOpen, ids::frmVelocity, 0},
        {&Vlmc::pbtVLVelocity, &Globals::gPositionOpen, ids::frmVelocity, 0},
        {&Vlmc::pbtVLAccel, &Globals::gCmdGenOpen, ids::frmCmdGen, 5},
    };
    for (const auto& c : cases) {
        offLine(kSercosDrive);
        // Open below: the button closes this screen and opens nothing.
        g.*c.flag = 1;
        open();
        // Drops openings recorded in the previous pass. The list is then checked to be empty, so
        // the second half can expect exactly one entry without clearing again.
        recorder.clear();
        ((*s).*c.button)->click();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_TRUE(openings().empty());
        // Without this the second half, and later rows that share the globals, would still see the
        // target as open.
        g.*c.flag = 0;
        // Not open: the target opens on its page; the return refreshes and renames the screen.
        open();
        ((*s).*c.button)->click();
        ASSERT_EQ(openings().size(), 1u);
        EXPECT_EQ(openings()[0].screen, c.target.qname());
        EXPECT_EQ(openings()[0].page, c.page);
        EXPECT_TRUE(s->isLoaded());
        EXPECT_EQ(s->windowTitle(), "VELTRA TUNEDECK VELTRA MC Axis Properties  (Off-Line)");
        s->pbtExit->click();
    }
    // The terminal and the jerk dialog; the terminal's return renames the screen too.
    offLine(kVlscAxis);
    // Both buttons used below show on page 1 for a VLSC axis; the jerk button is not visible for
    // the other kinds.
    open(1);
    recorder.clear();
    s->pbtadv->click();
    s->pbtTerminal->click();
    ASSERT_EQ(openings().size(), 2u);
    EXPECT_EQ(openings()[0].screen, ids::frmJerk.qname());
    EXPECT_EQ(openings()[1].screen, ids::frmTerminal.qname());
    EXPECT_EQ(s->windowTitle(), "VELTRA TUNEDECK VELTRA MC Axis Properties  (Off-Line)");
}

TEST_F(VlmcTest, ReturnOntoASerialAxisClosesTheScreen) {
    // Off-line: the user picked a serial axis while the position screen was open.
    offLine(kSercosDrive);
    // Stands in for the position screen and changes the kind during the click, so the screen finds
    // a serial axis as soon as the call returns.
    registry.plug(ids::frmPosition, [this](QWidget*, int16_t) { g.gControllerType = kSerialDrive; });
    open(3);
    s->pbtVLPosition->click();
    EXPECT_FALSE(s->isLoaded());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kSerialAxisBox);
    EXPECT_EQ(boxes()[0].title, "Exit the VELTRA MC Axis Properties Screen");
    EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
    // Still the opening title: a normal return would have renamed the screen, but this one closes
    // instead.
    EXPECT_EQ(s->windowTitle(), "VELTRA MC Properties");
    EXPECT_EQ(g.gVlmcOpen, 0);
    // Drops the first message box so that the count of one below refers to the on-line half.
    script->reset();

    // On-line on a serial drive: the terminal's return identifies the drive, which is a
    // serial drive still, and the screen closes without reading its page again.
    serialLine();
    open(0);
    EXPECT_EQ(s->windowTitle(), "VELTRA MC Properties");
    clearLine();
    s->pbtTerminal->click();
    EXPECT_FALSE(s->isLoaded());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, kSerialAxisBox);
    // The return may send lines while it identifies the drive, so the list need not be empty; what
    // is refused is a line containing a question mark.
    for (const auto& l : lines()) EXPECT_EQ(l.find("?"), std::string::npos) << l;
}

TEST_F(VlmcTest, SerialDriveRefreshesOnlyItsDriveVariables) {
    // The serial-drive layout: axis properties have no controller to come from, so only the
    // drive's own variables reach the line.
    serialLine();
    struct Case {
        int16_t page;
        Lines sent;
    };
    // Each list is compared exactly, order included, so a variable added to a page's refresh must
    // be added here in the position it is sent.
    const Case cases[] = {{0, {}}, {1, {"ACC", "DEC", "DECSTOP"}}, {2, {"VOSPD"}}, {3, {}}, {6, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Cleared before opening, unlike in the other tests, because the traffic of the opening
        // itself is what is checked.
        clearLine();
        open(c.page);
        EXPECT_EQ(lines(), c.sent);
        s->pbtExit->click();
    }
    // Preset on the simulated drive before the screen opens, so the 700 in the label shows that
    // the reply to DECSTOP was used.
    ASSERT_EQ(line->drive(0).preset("DECSTOP", "700"), "");
    open(1);
    EXPECT_EQ(s->lblDECSTOPvalue->text(), "700");
    EXPECT_EQ(s->txtAxisAccel->text(), "100000");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(VlmcTest, PluggedInPlaceOfPlaceholders) {
    motion::registerScreens(registry, ctx);
    for (ScreenId id : {ids::frmVLMC, ids::frmJerk, ids::frmCmdGen}) EXPECT_TRUE(registry.plugged(id)) << id.name;
    // The main window's controller-properties opener, off-line: the screen opens on the page
    // given and sends nothing.
    offLine(kSercosDrive);
    // Installed before ctx.open(), since this handler is what closes the screen; the flag check
    // after the call relies on that. It takes the plain frmVLMC because the registered screen is
    // not the fixture's Vlmc.
    testkit::onModal<frmVLMC>([](frmVLMC* screen) {
        EXPECT_EQ(screen->tbpAxis->activePage(), 0);
        EXPECT_EQ(screen->windowTitle(), "VELTRA MC Properties");
        screen->pbtExit->click();
    });
    ctx.open(nullptr, ids::frmVLMC, 0);
    EXPECT_EQ(g.gVlmcOpen, 0);
}

} // namespace
} // namespace tunedeck::configurator::test
