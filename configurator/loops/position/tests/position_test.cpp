// The position loop and limits screen offscreen: against a simulated serial drive on a
// pseudo-terminal (what goes over the line is compared), and off-line / in demo mode where
// nothing may reach the line. With TUNEDECK_GRAB_DIR set each layout is saved as a picture.
#include "loops/frmPosition.h"
#include "testkit/testkit.h"

#include "feedback/frmDirInput.h"

#include "testkit/serial_line.h"
#include "kit/colors.h"
#include "kit/uiform.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/idle.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// A drive that refuses every command with `error`.
sim::SerialFaults refusing(const std::string& error) {
    // With errorReply set and no entry in replies, the refusal applies to queries and assignments
    // alike, so a test that uses it must queue one answer for each box it provokes.
    sim::SerialFaults f;
    f.errorReply = error;
    return f;
}
// A drive that answers the command line `line` with `reply`.
sim::SerialFaults answering(const std::string& line, const std::string& reply) {
    // The key is the whole command line as it is sent: "PEMAX" changes the answer to the query,
    // "PEMAX=2000" the answer to that one assignment, and the tests use both.
    sim::SerialFaults f;
    f.replies[line] = reply;
    return f;
}

// The refusal texts are compared with the box character for character, the two spaces between the
// sentences included, so a change of wording on the screen has to be repeated here.
const char* const kAmplifierRefusal =
    "The currently selected drive does not support the features found on this screen.  This screen will now "
    "close and return you to the Main Display Screen.";
const char* const kModeRefusal =
    "The drive is in an opmode that is not valid for this screen.  This screen will now close and return you "
    "to the Main Display Screen.";

// Runs the screen against the simulated drive. A test first sets up the drive with onLine(), then
// hands its checks to open(), which builds the screen in `s`, runs them while it is loaded and
// closes it again. One test can call open() several times; each call replaces the previous screen
// object.
class PositionTest : public testkit::SerialLineFixture {
protected:
    // The using declarations take over the base constructors and make Form_Activate public here,
    // so code outside the class can trigger the activation.
    struct Position : frmPosition {
        using frmPosition::frmPosition;
        using frmPosition::Form_Activate;
    };
    std::unique_ptr<Position> s;
    void SetUp() override {
        SerialLineFixture::SetUp();
        // The direction question is opened through this id during the screen's activation, so the
        // dialog has to be registered before a test calls open().
        registry.add<frmDirInput>(ids::frmDirInput, ctx);
    }
    void TearDown() override {
        // The screen was built on the fixture's ctx and is therefore destroyed before the base
        // class takes its part down.
        s.reset();
        SerialLineFixture::TearDown();
    }
    void onLine(const std::string& firmware = "3.5.0", int family = 3,
                std::vector<std::pair<std::string, std::string>> presets = {}) {
        // The default mode 8 goes to the front of the list. A test that passes its own OPMODE, as
        // the refusal cases do, has it later in the list and counts on the later entry winning.
        presets.insert(presets.begin(), {"OPMODE", "8"});
        onSerialLine(serialDrive(firmware, family), presets);
        // Has to follow onSerialLine(), because the amplifier generation (1 for the older one,
        // otherwise 2) is asked of the drive that call has just put on the line.
        knownSerialDrive(int16_t(family), line->drive(0).olderAmplifier() ? 1 : 2);
    }
    // Loads the screen, presets the page as an opener does, shows it and runs the first
    // activation; `whileOpen` runs only when the screen stayed open.
    void open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<Position>(ctx);
        testkit::showAsOpened(*s, page);
        // A refused axis has already closed the screen by now and the checks are skipped. A test
        // that must know whether the screen opened therefore sets a flag inside `whileOpen`.
        if (!s->isLoaded()) return;
        whileOpen();
        // The checks may have closed the screen themselves, as the controller cross link does;
        // otherwise Exit closes it. A failed ASSERT inside `whileOpen` returns from that lambda
        // alone, so this clean-up still runs and gPositionOpen is still compared with 0.
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_EQ(g.gPositionOpen, 0);
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }
    // Replaces the text in one go and presses Enter, without key events for the single characters.
    // GainsThatAreNoNumberAreNotSent types with real keys instead, because it also looks at the
    // selection.
    void enter(kit::ParameterBox* box, const char* text) {
        box->setText(QString::fromLatin1(text));
        box->pressEnter();
    }
    void expectTextsFit() {
        for (QWidget* w : s->findChildren<QWidget*>()) {
            // Widgets on the other tab page or in a hidden frame are passed over, so a test has to
            // call this once for each page it wants measured.
            if (!w->isVisible()) continue;
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) {
                EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString();
            }
        }
    }
};

// Firmware 2.0.1 with family 3 is refused for its amplifier although mode 8 would be accepted; the
// same firmware with family 1 opens in FirmwareGatesWhatIsReadAndShown. On 3.5.0 the modes 0, 3, 5
// and 7 are refused, while 4 and 8 open the screen.
TEST_F(PositionTest, RefusedAxesShowTheBoxCloseAndReadNothingElse) {
    struct Case {
        const char* firmware;
        int family;
        int opmode;
        const char* message;  // nullptr: the screen opens
    };
    const Case cases[] = {
        {"2.0.1", 3, 8, kAmplifierRefusal}, {"3.5.0", 3, 0, kModeRefusal}, {"3.5.0", 3, 3, kModeRefusal},
        {"3.5.0", 3, 5, kModeRefusal},      {"3.5.0", 3, 7, kModeRefusal}, {"3.5.0", 3, 4, nullptr},
        {"3.5.0", 3, 8, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " mode " + std::to_string(c.opmode));
        onLine(c.firmware, c.family, {{"OPMODE", std::to_string(c.opmode)}});
        script->reset();
        // Set from inside the callback, which open() runs when the screen stayed loaded, so it
        // tells a refusal from a normal opening.
        bool opened = false;
        open(0, [&] { opened = true; });
        EXPECT_EQ(opened, c.message == nullptr);
        if (c.message) {
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].text, c.message);
            EXPECT_EQ(boxes()[0].title, "Exit the Position Loops and Limits Screen");
            EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
            const Lines l = lines();
            // The refusal may fall before anything is sent or right after the mode query. Any
            // further read means the screen went on loading an axis it does not serve. The size is
            // printed to show how far it got.
            EXPECT_TRUE(l.empty() || l == Lines{"OPMODE"}) << l.size();
            EXPECT_EQ(g.gPositionOpen, 0);
        } else {
            EXPECT_TRUE(boxes().empty());
        }
    }
    // Off-line the stored mode decides.
    g.gCommMode = kOffLine;
    // The drive on the line still holds mode 8 from the last case, so a screen that opens here has
    // taken the drive's mode instead of the stored 2.
    g.gOpmode = 2;
    script->reset();
    clearLine();
    bool opened = false;
    open(0, [&] { opened = true; });
    EXPECT_FALSE(opened);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(PositionTest, OffLineShowsTheDesignTextsAndSendsNothing) {
    onLine();  // a drive on the line that must hear nothing
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        g.gOpmode = 8;
        // Stop sets this to 0 further down, so it has to be put back to 1 for the demo pass, where
        // the poll is again expected to show the axis enabled.
        g.gAxisEnable = 1;
        clearLine();
        open(0, [&] {
            EXPECT_EQ(s->txtPMIN->text(), "-2147483648");
            EXPECT_EQ(s->txtPMAX->text(), "2147483647");
            EXPECT_EQ(s->txtPEINPOS->text(), "0");
            EXPECT_EQ(s->txtPEMAX->text(), "0");
            EXPECT_EQ(s->txtDECSTOP2->text(), "5000");
            EXPECT_EQ(s->lblCWLIM->text(), "Off");
            EXPECT_EQ(s->lblCCWLIM->text(), "Off");
            EXPECT_TRUE(openings().empty());  // no direction dialog off-line
            EXPECT_TRUE(s->optPLIM(3).isVisible());
            EXPECT_FALSE(s->fra3DMCPosLimits->isVisible());
            EXPECT_FALSE(s->pbtAxisPositionMinDefault->isVisible());
            EXPECT_FALSE(s->pbtLinCvt->isVisible());
            expectTextsFit();
            grab(mode == kOffLine ? "position_offline" : "position_demo");
            // Without a line the pass takes the enable state from gAxisEnable, here 1, and so
            // checks option 1.
            s->pollPass();
            EXPECT_TRUE(s->optEnable(1).isChecked());
            enter(s->txtPMIN, "-1000");
            // The changed mark goes off although no drive confirmed the entry; off-line, pressing
            // Enter is enough to accept it.
            EXPECT_FALSE(s->txtPMIN->isChanged());
            s->optDIR(0).click();
            s->optPLIM(1).click();
            s->optLIMDIS(1).click();
            s->pbtStop->click();
            EXPECT_EQ(g.gAxisEnable, 0);
            ASSERT_TRUE(s->tbpPosition->selectPage(1));
            // The gain limits hold without a drive as well: 9000 is cut to the upper end 7000, and
            // the box and the bar must agree on it.
            enter(s->txtGP, "9000");
            EXPECT_EQ(s->txtGP->text(), "7000");
            EXPECT_EQ(s->hsbGP->vbValue(), 7000);
            EXPECT_FALSE(s->txtGP->isChanged());
            // The bar of the newly built screen stands at 0 and a page step is 1000, so the box
            // follows to "1000".
            s->hsbGPD->triggerAction(QAbstractSlider::SliderPageStepAdd);
            EXPECT_EQ(s->txtGPD->text(), "1000");
            // This is the design text, with its comma and ".1%". On a serial line the tip is
            // replaced by one that follows the firmware, as
            // GainsClampSendEveryStepAndFollowTheFirmware checks.
            EXPECT_EQ(s->txtGPAFR2->toolTip(), "GPAFR2 (0 to 2,000 (x .1%))");
            grab(mode == kOffLine ? "position_gains_offline" : "position_gains_demo");
        });
        // Checked after open() has returned, so loading, the clicks, the entries and leaving
        // through Exit are all covered.
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(PositionTest, LimitsPageReadsInOrderAndShowsTheDrive) {
    onLine("3.5.0", 3, {{"PLIM", "2"}, {"LIMDIS", "1"}, {"DECSTOP", "20000"}, {"PEINPOS", "50"},
                        {"PMIN", "-1000"}, {"PMAX", "1000"}, {"DIR", "1 0 0"}});
    // The reply carries decimals on purpose: "1000.000" must appear in the box as "1000".
    line->setFaults(0, answering("PEMAX", "1000.000"));
    open(0, [&] {
        // The whole list is compared, so an extra, missing or reordered query fails. DIR appears
        // twice, once among the first settings and once more at the end.
        EXPECT_EQ(lines(), (Lines{"OPMODE", "PCMDMODE", "LIMDIS", "DIR", "DECSTOP", "PEINPOS", "PEMAX", "PLIM", "PMIN", "PMAX",
                                  "DIR"}));
        EXPECT_TRUE(s->optPLIM(2).isChecked());
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(s->optPLIM(i).isVisible()) << i;
        EXPECT_TRUE(s->optLIMDIS(1).isChecked());
        EXPECT_TRUE(s->optDIR(1).isChecked());
        EXPECT_EQ(s->txtDECSTOP2->text(), "20000");
        EXPECT_EQ(s->txtPEINPOS->text(), "50");
        EXPECT_EQ(s->txtPEMAX->text(), "1000");
        EXPECT_EQ(s->txtPMIN->text(), "-1000");
        EXPECT_EQ(s->optDIR(1).toolTip(), "Set DIR=1");
        EXPECT_TRUE(s->pbtTerminal->isVisible());
        EXPECT_FALSE(s->fra3DSysEnable->isVisible());
        EXPECT_TRUE(openings().empty());
        expectTextsFit();
        grab("position_limits_serial");

        struct Click {
            kit::OptionButton* option;
            const char* sent;
        };
        // Each click must produce exactly one line, with no read-back. On this firmware option 0
        // goes out as the triple "0 0 0". The clicks also leave DIR and LIMDIS on option 0, which
        // the refused clicks further down start from.
        const Click clicks[] = {{&s->optDIR(0), "DIR=0 0 0"}, {&s->optPLIM(3), "PLIM=3"}, {&s->optLIMDIS(0), "LIMDIS=0"}};
        for (const auto& c : clicks) {
            clearLine();
            c.option->click();
            EXPECT_EQ(lines(), Lines{c.sent});
        }
        EXPECT_EQ(line->drive(0).get("DIR"), "0 0 0");
        clearLine();
        enter(s->txtPEMAX, "2000");
        // The answer is queued beforehand because the refusal box comes up inside enter(). The
        // accepted PEMAX=2000 needs neither a box nor a read-back, while DECSTOP=0 is followed by
        // the query that brings 20000 back.
        script->answer(dlg::Result::OK);
        enter(s->txtDECSTOP2, "0");  // refused: the drive's value comes back
        EXPECT_EQ(lines(), (Lines{"PEMAX=2000", "DECSTOP=0", "DECSTOP"}));
        EXPECT_EQ(s->txtDECSTOP2->text(), "20000");
        EXPECT_FALSE(s->txtDECSTOP2->isChanged());

        // A refused limit switch or direction choice puts the other option back.
        line->setFaults(0, refusing("E10 Drive Busy"));
        // Two refused clicks follow, each with its own box, so two answers are queued.
        script->answer(dlg::Result::OK).answer(dlg::Result::OK);
        s->optLIMDIS(1).click();
        EXPECT_TRUE(s->optLIMDIS(0).isChecked());
        s->optDIR(1).click();
        EXPECT_TRUE(s->optDIR(0).isChecked());
        line->setFaults(0, {});
    });
}

TEST_F(PositionTest, FirmwareGatesWhatIsReadAndShown) {
    struct Case {
        const char* firmware;
        int family;
        bool errorSettings, softwareLimits, fourthOption;
        const char* dirSent;
    };
    // The rows bracket each gate: PEINPOS and PEMAX appear between 2.0.1 and 2.1.0, the software
    // limits between 3.0.0 and 3.3.0, the direction triple between 3.3.0 and 3.4.0, the fourth
    // PLIM option between 3.4.0 and 3.5.0. The 2.0.1 row uses family 1, since family 3 is refused
    // with that firmware.
    const Case cases[] = {
        {"2.0.1", 1, false, false, false, "DIR=1"},
        {"2.1.0", 3, true, false, false, "DIR=1"},
        {"3.0.0", 3, true, false, false, "DIR=1"},
        {"3.3.0", 3, true, true, false, "DIR=1"},
        {"3.4.0", 3, true, true, false, "DIR=1 0 0"},
        {"3.5.0", 3, true, true, true, "DIR=1 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        onLine(c.firmware, c.family, {{"DIR", "0"}});
        open(0, [&] {
            const Lines l = lines();
            EXPECT_EQ(has(l, "PEINPOS"), c.errorSettings);
            EXPECT_EQ(has(l, "PEMAX"), c.errorSettings);
            EXPECT_EQ(has(l, "PLIM"), c.softwareLimits);
            EXPECT_EQ(has(l, "PMIN"), c.softwareLimits);
            EXPECT_EQ(s->fraSWPosLimits->isVisible(), c.softwareLimits);
            // A Qt widget inside a hidden frame does not count as visible, so the fourth option
            // needs both its own gate and that of the frame.
            EXPECT_EQ(s->optPLIM(3).isVisible(), c.fourthOption && c.softwareLimits);
            // Where the setting is not read, the box keeps its design text "0".
            if (!c.errorSettings) {
                EXPECT_EQ(s->txtPEINPOS->text(), "0");
            }
            EXPECT_TRUE(s->optDIR(0).isChecked());
            clearLine();
            s->optDIR(1).click();
            EXPECT_EQ(lines(), Lines{c.dirSent});
            grab(std::string("position_limits_fw") + c.firmware);
        });
    }
}

TEST_F(PositionTest, AnInvalidDirectionTripleAsksTheUser) {
    onLine("3.4.0", 3, {{"DIR", "0 1 0"}});
    // The user picks "+ Motion is CW" in the dialog and presses OK.
    testkit::onModal<frmDirInput>([](frmDirInput* d) {
        // This handler is in place before open(), because the dialog comes up during the first
        // activation and has to be answered before the checks can run.
        d->optDIR(1).setValue(true);
        d->cmdOK->click();
    });
    open(0, [&] {
        ASSERT_EQ(openings().size(), 1u);
        EXPECT_EQ(openings()[0].screen, ids::frmDirInput.qname());
        EXPECT_TRUE(s->optDIR(1).isChecked());
        const Lines l = lines();
        // The screen checks its own option 1 after the dialog. If that counted as a click, the
        // command would go out a second time and the count would be 2.
        EXPECT_EQ(std::count(l.begin(), l.end(), "DIR=1 0 0"), 1);  // the dialog's send only
        EXPECT_EQ(line->drive(0).get("DIR"), "1 0 0");
    });
    // Firmware 3.30 has a single-digit direction: no question.
    onLine("3.3.0", 3, {{"DIR", "1"}});
    // The dialog opened in the first half is still on record and would spoil the check for no
    // openings.
    recorder.clear();
    open(0, [&] {
        EXPECT_TRUE(openings().empty());
        EXPECT_TRUE(s->optDIR(1).isChecked());
    });
}

TEST_F(PositionTest, PollShowsInPositionAndTheLimitSwitches) {
    onLine();
    open(0, [&] {
        struct Turn {
            int inpos, cw, ccw;
            bool onPicture;
            const char* cwText;
            const char* ccwText;
        };
        // INPOS is steered through the error window: with 1000000 the drive reports in position,
        // with -1 it does not. The wide window is set once, before the loop, and is not restored,
        // so the in-position turn has to stay first.
        line->drive(0).force("PEINPOS", 1000000);
        const Turn turns[] = {{1, 1, 0, true, "ON", "Off"}, {0, 0, 1, false, "Off", "ON"}, {2, 0, 0, false, "Off", "Off"}};
        for (const auto& t : turns) {
            // Values of `inpos` other than 1 act alike: 0 and 2 both narrow the window and expect
            // the off picture.
            if (t.inpos != 1) line->drive(0).force("PEINPOS", -1);
            line->drive(0).force("CWLIM", t.cw);
            line->drive(0).force("CCWLIM", t.ccw);
            clearLine();
            s->pollPass();
            // One pass on the limits page asks exactly these four, in this order. The line is
            // cleared before each turn, so the list belongs to a single pass.
            EXPECT_EQ(lines(), (Lines{"ACTIVE", "INPOS", "CWLIM", "CCWLIM"}));
            EXPECT_EQ(s->imgINPOSon->isVisible(), t.onPicture);
            EXPECT_EQ(s->imgINPOSoff->isVisible(), !t.onPicture);
            EXPECT_EQ(s->lblCWLIM->text(), t.cwText);
            EXPECT_EQ(s->lblCCWLIM->text(), t.ccwText);
            EXPECT_EQ(kit::backColor(*s->lblCCWLIM), t.ccw ? 0xFFFFu : 0xC0C0C0u);
        }
        // Page 1 polls the enable state only.
        ASSERT_TRUE(s->tbpPosition->selectPage(1));
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), Lines{"ACTIVE"});
    });
}

// A drive answering garbage: the limits page's options and the poll's lamps stay as the good
// reads left them, its boxes show no value, as after failed reads; no direction dialog is asked
// for and nothing is sent from such a reply.
TEST_F(PositionTest, GarbledRepliesAreFailedReads) {
    onLine("3.5.0", 3, {{"PLIM", "2"}, {"LIMDIS", "1"}, {"DIR", "1 0 0"}});
    line->setFaults(0, answering("PEMAX", "1000.000"));
    open(0, [&] {
        line->drive(0).force("PEINPOS", 1000000);
        line->drive(0).force("CWLIM", 1);
        s->pollPass();
        // Sums up the page as text, so that a failed comparison names the part that moved. An
        // option that lost its check reads "?" in place of its number.
        auto shown = [&] {
            return std::vector<std::string>{s->optPLIM(2).isChecked() ? "PLIM 2" : "PLIM ?",
                                            s->optLIMDIS(1).isChecked() ? "LIMDIS 1" : "LIMDIS ?",
                                            s->optDIR(1).isChecked() ? "DIR 1" : "DIR ?",
                                            s->txtPEMAX->text().toStdString(),
                                            s->imgINPOSon->isVisible() ? "in position" : "?",
                                            s->lblCWLIM->text().toStdString(),
                                            s->lblCCWLIM->text().toStdString()};
        };
        const std::vector<std::string> good = {"PLIM 2", "LIMDIS 1", "DIR 1", "1000", "in position", "ON", "Off"};
        // The good state is asserted first; without it, a later match would not prove that the
        // garbled replies left anything in place.
        ASSERT_EQ(shown(), good);
        const char* const read[] = {"PLIM", "LIMDIS", "DIR", "PEMAX", "INPOS", "CWLIM", "CCWLIM"};
        // The prepared PEMAX reply is dropped, so that the garbled one set in the loop is what the
        // screen gets.
        line->setFaults(0, {});
        // Three ways to be no number: no digits at all, twenty digits that overflow even 64 bits,
        // and "12abc", from which a parser that stops at the first odd character would still take
        // 12.
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            // Leaving the limits page and coming back makes it read its settings again, this time
            // with the garbled replies; the poll pass then does the same for the lamps.
            ASSERT_TRUE(s->tbpPosition->selectPage(1));
            ASSERT_TRUE(s->tbpPosition->selectPage(0));
            s->pollPass();
            auto peMaxNotRead = good;
            peMaxNotRead[3] = "";  // the box whose read failed shows no value
            EXPECT_EQ(shown(), peMaxNotRead);
            // A query has no equals sign, so any line containing one would be a value sent to the
            // drive on the strength of a garbled reply.
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
        // A refused entry whose read-back is no number: no read-back, the typed text stays grey.
        line->setFaults(0, answering("PEMAX=2000", "\aE02 Value Out of Range\r\n"));
        line->drive(0).rawReply("PEMAX", "abc");
        script->answer(dlg::Result::OK);
        clearLine();
        enter(s->txtPEMAX, "2000");
        EXPECT_EQ(lines(), (Lines{"PEMAX=2000", "PEMAX"}));
        EXPECT_EQ(s->txtPEMAX->text(), "2000");
        EXPECT_TRUE(s->txtPEMAX->isChanged());
        line->drive(0).rawReply("PEMAX", "");
        line->setFaults(0, {});
    });
    // A garbled direction at the load is no invalid triple to ask the user about.
    line->drive(0).rawReply("DIR", "abc");
    open(0, [&] { EXPECT_TRUE(openings().empty()); });
    line->drive(0).rawReply("DIR", "");
}

TEST_F(PositionTest, GainsClampSendEveryStepAndFollowTheFirmware) {
    onLine("3.5.0", 3, {{"GP", "2000"}, {"GPI", "20"}, {"GPAFR2", "-300"}, {"GPISATIN", "5"}});
    open(1, [&] {
        EXPECT_EQ(lines(), (Lines{"OPMODE", "PCMDMODE", "GP", "GPI", "GPD", "GPVFR", "GPAFR", "GPAFR2", "GPISATIN", "GPISATOUT"}));
        EXPECT_EQ(s->txtGP->text(), "2000");
        EXPECT_EQ(s->hsbGP->vbValue(), 2000);
        EXPECT_EQ(s->txtGPAFR2->text(), "-300");
        EXPECT_EQ(s->hsbGPAFR2->vbValue(), -300);
        EXPECT_EQ(s->txtGPAFR2->toolTip(), "GPAFR2 (-10000 to 10000 (x0.1%))");
        EXPECT_EQ(s->txtGPISATIN->text(), "5");
        EXPECT_TRUE(s->fraGPAFR2->isVisible());
        expectTextsFit();
        grab("position_gains_serial");
        struct Entry {
            kit::ParameterBox* box;
            const char* typed;
            const char* sent;
        };
        // GP is held to 1..7000, so 9000 goes out as 7000 and 0 as 1. GPAFR2 may be negative on
        // this firmware, and the 2000000 for GPISATIN goes out as typed.
        const Entry entries[] = {{s->txtGP, "9000", "GP=7000"}, {s->txtGP, "0", "GP=1"},
                                 {s->txtGPAFR2, "-500", "GPAFR2=-500"}, {s->txtGPISATIN, "2000000", "GPISATIN=2000000"}};
        for (const auto& e : entries) {
            // This drive's own range for GPAFR2 stops at 0: it refuses, the screen keeps the entry.
            if (std::string(e.sent) == "GPAFR2=-500") script->answer(dlg::Result::OK);
            clearLine();
            enter(e.box, e.typed);
            // The first line is the one that matters, as a refused entry may be followed by a
            // read-back. With at(), an entry that sent nothing throws instead of reading past the
            // end.
            EXPECT_EQ(lines().at(0), e.sent);
        }
        EXPECT_EQ(s->hsbGP->vbValue(), 1);
        clearLine();
        s->hsbGPD->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        s->hsbGPD->triggerAction(QAbstractSlider::SliderPageStepAdd);
        s->hsbGPI->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // GPD starts at 0: the arrow step of 100 gives 100, the page step of 1000 gives 1100. GPI
        // starts at the 20 read from the drive and its step of 10 gives 30. Every step is a
        // command of its own.
        EXPECT_EQ(lines(), (Lines{"GPD=100", "GPD=1100", "GPI=30"}));
    });
    onLine("3.2.0", 3, {{"GP", "8000"}});
    line->drive(0).force("GP", 8000);
    open(1, [&] {
        EXPECT_EQ(s->txtGP->text(), "8000");
        EXPECT_EQ(s->hsbGP->vbValue(), 1000);  // outside the bar: it keeps its place
        EXPECT_EQ(s->txtGPAFR2->toolTip(), "GPAFR2 (0 to 2000 (x0.1%))");
        clearLine();
        enter(s->txtGPAFR2, "-500");
        // On 3.2.0 the range starts at 0, so the -500 that went out unchanged on 3.5.0 is raised
        // to 0 before it is sent.
        EXPECT_EQ(lines().at(0), "GPAFR2=0");
    });
    onLine("3.0.0");
    open(1, [&] {
        // All eight gains are read on this firmware, although the GPI frame and the GPISATIN box
        // are hidden. What is read and what is shown are separate decisions.
        const Lines l = lines();
        for (const char* n : {"GP", "GPI", "GPD", "GPVFR", "GPAFR", "GPAFR2", "GPISATIN", "GPISATOUT"})
            EXPECT_TRUE(has(l, n)) << n;
        EXPECT_TRUE(s->fraGP->isVisible());
        EXPECT_FALSE(s->fraGPI->isVisible());
        EXPECT_FALSE(s->txtGPISATIN->isVisible());
        grab("position_gains_fw300");
    });
}

// A gain typed as no number is neither sent nor turned into the range's end (GP "abc" used to
// go out as the minimum, 1): a box names the frame, the text stays for correcting, the bar
// where it was.
TEST_F(PositionTest, GainsThatAreNoNumberAreNotSent) {
    onLine("3.5.0", 3, {{"GP", "2000"}, {"GPD", "300"}});
    open(1, [&] {
        struct Case {
            kit::ParameterBox* box;
            kit::ScrollBar* bar;
            const char* typed;
            const char* what;
        };
        // A word, an empty box and a number with a letter inside. "3x0" must not pass as 3, which
        // a conversion that stops at the first odd character would give.
        const Case cases[] = {{s->txtGP, s->hsbGP, "abc", "Proportional Gain"},
                              {s->txtGP, s->hsbGP, "", "Proportional Gain"},
                              {s->txtGPD, s->hsbGPD, "3x0", "Derivative Gain"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " '" + c.typed + "'");
            const long held = c.bar->vbValue();
            clearLine();
            // The boxes add up over the cases, so each case checks for one more than before.
            const size_t before = boxes().size();
            testkit::typeOver(c.box, QString::fromLatin1(c.typed));
            QTest::keyClick(c.box, Qt::Key_Return);
            EXPECT_TRUE(lines().empty());
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, std::string(c.what) + " must be a number.");
            EXPECT_NE(boxes().back().title.find("Position Loop and Limits"), std::string::npos);
            EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
            EXPECT_EQ(c.box->text(), QString::fromLatin1(c.typed));
            // The rejected text is left selected as a whole, so the next key typed replaces it.
            EXPECT_EQ(c.box->selectedText(), QString::fromLatin1(c.typed));
            EXPECT_EQ(c.bar->vbValue(), held);
        }
        // The drive itself is asked as well: both gains still hold their presets after all the
        // rejected entries.
        EXPECT_EQ(line->drive(0).number("GP"), 2000);
        EXPECT_EQ(line->drive(0).number("GPD"), 300);
    });
}

// Where a click on a part of a horizontal scroll bar lands (its middle).
QPoint partOf(const QScrollBar& bar, QStyle::SubControl part) {
    // The style option is filled by hand because QScrollBar::initStyleOption is protected. The
    // style works out the arrows and the areas beside the slider from range, position and page
    // step, so these have to match the bar.
    QStyleOptionSlider o;
    o.initFrom(&bar);
    o.subControls = QStyle::SC_All;
    o.orientation = bar.orientation();
    // Added with |= to keep the state flags that initFrom took from the widget.
    o.state |= QStyle::State_Horizontal;
    o.minimum = bar.minimum();
    o.maximum = bar.maximum();
    o.sliderPosition = bar.sliderPosition();
    o.sliderValue = bar.value();
    o.singleStep = bar.singleStep();
    o.pageStep = bar.pageStep();
    o.upsideDown = bar.invertedAppearance();
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &o, part, &bar).center();
}

// Each step of a gain bar goes to the drive as it happens, on a line paced as a real one while
// the screen polls: the clicks come between two exchanges, or in the middle of one, when the
// screen holds them until the exchange has ended; none is lost or merged with the next.
TEST_F(PositionTest, EveryBarStepIsSentAsItHappens) {
    for (const bool midExchange : {false, true}) {
        SCOPED_TRACE(midExchange ? "clicks in the middle of an exchange" : "clicks between exchanges");
        auto o = serialDrive("3.5.0");
        // Needs its own drive options, so this test calls onSerialLine() directly instead of
        // onLine() and has to preset mode 8 itself.
        o.paceLine = true;
        onSerialLine(o, {{"OPMODE", "8"}, {"GPD", "0"}});
        knownSerialDrive(3, line->drive(0).olderAmplifier() ? 1 : 2);
        open(1, [&] {
            clearLine();
            clearLineRefusals();
            // The screen polls as it does when open, here as often as the line allows.
            s->poll().setInterval(1);
            s->startPolling();
            // Three completed passes show that polling is really running before the first click.
            ASSERT_TRUE(testkit::eventually([&] { return s->poll().passes() >= 3; }));
            kit::ScrollBar& bar = *s->hsbGPD;
            const QPoint arrow = partOf(bar, QStyle::SC_ScrollBarAddLine);
            const QPoint page = partOf(bar, QStyle::SC_ScrollBarAddPage);
            auto clicks = [&] {
                // From 0 the arrow adds 100 and the area beside the slider 1000, so the two clicks
                // should end at 1100 by way of 100.
                QTest::mouseClick(&bar, Qt::LeftButton, {}, arrow);
                QTest::mouseClick(&bar, Qt::LeftButton, {}, page);
            };
            if (midExchange) {
                bool clicked = false;
                QTimer watch;
                // A zero timer fires whenever events are processed, also while the screen waits
                // for a reply, and that is the moment wanted here.
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (clicked || !kit::communicationWaiting()) return;
                    // Set before the clicks, so that another timeout arriving while they are
                    // handled returns at once and does not click again.
                    clicked = true;
                    clicks();
                    // Held while the exchange runs: nothing has moved yet.
                    EXPECT_EQ(bar.value(), 0);
                });
                watch.start(0);
                ASSERT_TRUE(testkit::eventually([&] { return clicked; }));
            } else {
                ASSERT_TRUE(testkit::eventually([&] { return !kit::communicationWaiting(); }));
                clicks();
            }
            // Waits for the bar to arrive and for the box's changed mark to go off, so that the
            // last step is finished before the lines are collected.
            ASSERT_TRUE(testkit::eventually([&] { return bar.value() == 1100 && !s->txtGPD->isChanged(); }));
            s->poll().stop();
            Lines sent;
            for (const auto& l : lines())
                if (l.rfind("GPD", 0) == 0) sent.push_back(l);
            EXPECT_EQ(sent, (Lines{"GPD=100", "GPD=1100"}));
            EXPECT_EQ(lineRefusals(), std::vector<std::string>{});
            EXPECT_EQ(s->txtGPD->text(), "1100");
        });
    }
}

TEST_F(PositionTest, ControllerCrossLinkAndTerminalReturn) {
    onLine();
    g.gVlmcOpen = 1;
    open(0, [&] {
        // With the controller screen marked open, the button just closes this screen. With the
        // mark at 0, further down, it opens frmVLMC on page 3 and this screen stays loaded behind
        // it.
        s->pbtMCAxisPosLimits->click();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_TRUE(openings().empty());
    });
    g.gVlmcOpen = 0;
    open(0, [&] {
        s->pbtMCAxisPosLimits->click();
        ASSERT_EQ(openings().size(), 1u);
        EXPECT_EQ(openings()[0].screen, ids::frmVLMC.qname());
        EXPECT_EQ(openings()[0].page, 3);
        EXPECT_TRUE(s->isLoaded());
    });
    recorder.clear();
    open(0, [&] {
        // Changes the value behind the screen's back, as a user could at the terminal. Coming back
        // must read the page again and show 700.
        line->drive(0).preset("DECSTOP", "700");
        clearLine();
        s->pbtTerminal->click();
        EXPECT_TRUE(has(lines(), "DECSTOP"));
        EXPECT_EQ(s->txtDECSTOP2->text(), "700");
        // The drive left for a mode this screen does not serve: the next return closes it.
        line->drive(0).force("OPMODE", 1);
        s->pbtTerminal->click();
        EXPECT_FALSE(s->isLoaded());
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, kModeRefusal);
    });
    g.gMotorType = 2;
    open(0, [&] { EXPECT_EQ(s->lblDECSTOPunits2->text(), "mm/sec/msec"); });
}

} // namespace
} // namespace tunedeck::configurator::test
