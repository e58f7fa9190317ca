// The command-input screen offscreen against a simulated serial drive on a pseudo-terminal:
// what goes over the line is compared; off-line and in demo mode nothing may reach it.
#include "motion/frmCmdInput.h"
#include "testkit/testkit.h"
#include "motion/register.h"

#include "testkit/serial_line.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// Each test calls onLine() to put a simulated drive with chosen variables, family, firmware and
// refusals on the line, then open() with a callback that works the screen. The screen sends
// through the serial line, the simulation answers and logs, and lines() is compared with the exact
// commands expected. clearLine() starts a fresh log and script->reset() a fresh list of message
// boxes. For off-line cases the tests set the globals in g by hand, because no drive is asked for
// its mode.
class CmdInputTest : public testkit::SerialLineFixture {
protected:
    // Public access to Form_Activate lets the test kit run the activation step as part of showing
    // the screen.
    struct CmdInput : frmCmdInput {
        using frmCmdInput::frmCmdInput;
        using frmCmdInput::Form_Activate;
    };
    std::unique_ptr<CmdInput> s;

    // Drops a screen that a failed or refused opening left behind while the line and ctx it was
    // built on are still there.
    void TearDown() override {
        s.reset();
        SerialLineFixture::TearDown();
    }
    // The faults are handed over as part of setting up the line, so they already apply to the
    // reads the screen makes while opening. Without arguments this gives a family 3 drive on
    // firmware 3.5.0 that refuses nothing.
    void onLine(Presets presets = {}, int16_t family = 3, const std::string& firmware = "3.5.0",
                const sim::SerialFaults& faults = {}) {
        onSerialLine(serialDrive(firmware), presets,
                     [&](sim::SerialDriveSim& l) { l.setFaults(0, faults); });
        knownSerialDrive(family);
    }
    // Creates the screen with `before` current, loads, presets `page`, shows and activates as
    // the program does; `whileOpen` runs only when the screen stayed open.
    bool open(int before, int16_t page, const std::function<void()>& whileOpen) {
        // Making `before` current ahead of loading stands for a page left over from earlier, so a
        // test can tell a page chosen by the opening from one that merely stayed. The return value
        // is false when the screen closed itself, and then `whileOpen` has not run.
        s = std::make_unique<CmdInput>(ctx);
        s->tbpCmdInput->setActivePage(before);
        if (!testkit::showAsOpened(*s, page)) return false;
        whileOpen();
        // The callback may have closed the screen itself, for example through the I/O button, so
        // Exit is clicked only if it is still loaded. Either way the open flag has to be back at
        // 0.
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_EQ(g.gCmdInputOpen, 0);
        return true;
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    // Sets the text at once and sends a Return key straight to the box, without needing focus.
    // sendEvent returns after the key has been handled, so the traffic can be compared on the next
    // line.
    static void enterIn(kit::ParameterBox* box, const char* text) {
        box->setText(QString::fromLatin1(text));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
    }
    // Covers the six pages 0 to 5 and returns the indexes of those not hidden, in rising order.
    std::vector<int> shownPages() {
        std::vector<int> p;
        for (int i = 0; i < 6; ++i)
            if (!s->tbpCmdInput->pageHidden(i)) p.push_back(i);
        return p;
    }
    // Looks into the simulated drive itself, not at what the screen shows. A variable the drive
    // does not have gives "?", which matches no expected number.
    std::string value(const std::string& name) { return line->drive(0).get(name).value_or("?"); }
};

// The mode and the family decide which tabs exist, and the opening page has to be one of them. A
// preset on a hidden page is dropped for the first page of the set: torque with preset 3 lands on
// 0, gearing with preset 0 on 3. With no usable preset an old current page does not count either:
// gearing starts with page 5 current, which it does show, and still comes up on 3.
TEST_F(CmdInputTest, PageSetsByOperationModeAndFamily) {
    // Names the group of frames expected on the scaling page. Any skips that check, for gearing,
    // which does not show page 2.
    enum Frames { Velocity, Torque, Position, Any };
    struct Case {
        const char* name;
        int opmode, pcmdmode;
        int16_t family;
        int before;
        int16_t preset;
        std::vector<int> pages;
        int current;
        int tabs;
        const char* caption0;
        const char* caption2;
        Frames frames;
    };
    // PCMDMODE matters for OPMODE 8, where 1 selects the analog position pages. The second input's
    // page 1 appears for family 1, which in velocity mode has no page 5 in return.
    const Case cases[] = {
        {"velocity", 1, 0, 3, 3, -1, {0, 2, 5}, 0, 3, "Analog &Input", "Velocity Command Scaling", Velocity},
        {"velocity preset accel", 1, 0, 3, 0, 5, {0, 2, 5}, 5, 3, "Analog &Input", "Velocity Command Scaling", Velocity},
        {"velocity family 1", 1, 0, 1, 3, -1, {0, 1, 2}, 0, 3, "Analog &Input1", "Velocity Command Scaling", Velocity},
        {"torque", 3, 0, 3, 3, 3, {0, 2}, 0, 2, "Analog &Input", "Torque Command Scaling", Torque},
        {"gearing", 4, 0, 3, 5, -1, {3, 5}, 3, 2, "Analog &Input", "Analog &Scaling", Any},
        {"gearing preset 0", 4, 0, 3, 0, 0, {3, 5}, 3, 2, "Analog &Input", "Analog &Scaling", Any},
        {"analog position", 8, 1, 3, 0, 4, {0, 2, 4, 5}, 4, 4, "Analog &Input", "Position Command Scaling", Position},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onLine({{"OPMODE", std::to_string(c.opmode)}, {"PCMDMODE", std::to_string(c.pcmdmode)}}, c.family);
        EXPECT_TRUE(open(c.before, c.preset, [&] {
            EXPECT_EQ(shownPages(), c.pages);
            EXPECT_EQ(s->tbpCmdInput->activePage(), c.current);
            EXPECT_EQ(s->tbpCmdInput->tabsPerRow(), c.tabs);
            EXPECT_EQ(s->tbpCmdInput->pageCaption(0), c.caption0);
            EXPECT_EQ(s->tbpCmdInput->pageCaption(2), c.caption2);
            if (c.frames != Any) {
                // isHidden() tells whether the frame itself was hidden. isVisible() would also be
                // false for a frame whose page is not the current tab, so it could not be used
                // here before page 2 is selected. Each comparison checks both ways: the frame
                // shows in its own mode and is hidden in the others.
                EXPECT_EQ(!s->fra3DMaxSpeed->isHidden(), c.frames == Velocity);
                EXPECT_EQ(!s->fra3DVSCALE->isHidden(), c.frames == Velocity);
                EXPECT_EQ(!s->fra3DDIPEAK->isHidden(), c.frames == Torque);
                EXPECT_EQ(!s->fra3DISCALE->isHidden(), c.frames == Torque);
                EXPECT_EQ(!s->fra3DPosScale->isHidden(), c.frames == Position);
                grab(std::string("cmdinput_") + c.name + "_scaling");
            }
            if (c.family == 1) {
                // The second input shows only its offset and reading.
                EXPECT_TRUE(s->pbtZero2->isHidden());
                EXPECT_TRUE(s->fraANDB2->isHidden());
                EXPECT_TRUE(s->fraANLPFHZ2->isHidden());
                EXPECT_FALSE(s->fraANOFF2->isHidden());
                ASSERT_TRUE(s->tbpCmdInput->selectPage(1));
                grab("cmdinput_family1_input2");
            }
            for (int p : c.pages) {
                ASSERT_TRUE(s->tbpCmdInput->selectPage(p));
                grab(std::string("cmdinput_") + c.name + "_page" + std::to_string(p));
            }
        }));
        // Every one of these modes is served, so opening and closing must not have raised a
        // message.
        EXPECT_TRUE(boxes().empty());
        // Closing shows pages 0 to 2 again, three to a row.
        EXPECT_FALSE(s->tbpCmdInput->pageHidden(1));
        EXPECT_EQ(s->tbpCmdInput->tabsPerRow(), 3);
    }
}

TEST_F(CmdInputTest, ModesItDoesNotServeAreRefused) {
    // Pairs of OPMODE and PCMDMODE. 0 and 2 are refused whatever the second value is; 8 is refused
    // because its PCMDMODE is 0, while with 1 it would open.
    const std::pair<int, int> refused[] = {{0, 0}, {2, 0}, {8, 0}};
    for (auto [opmode, pcmd] : refused) {
        SCOPED_TRACE(opmode);
        onLine({{"OPMODE", std::to_string(opmode)}, {"PCMDMODE", std::to_string(pcmd)}});
        script->reset();
        EXPECT_FALSE(open(0, 0, [] {}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Exit the Command Input Screen");
        EXPECT_EQ(boxes()[0].icon, dlg::Icon::Critical);
        EXPECT_EQ(boxes()[0].text, "The drive is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        // The refusal comes before any page is read. PCMDMODE is asked for in OPMODE 8 alone,
        // since the other modes are settled by the first reply.
        EXPECT_EQ(lines(), (opmode == 8 ? Lines{"OPMODE", "PCMDMODE"} : Lines{"OPMODE"}));
        EXPECT_EQ(g.gCmdInputOpen, 0);
    }
    // Off-line a VLSC axis in a stored mode it does not serve gets the message naming the VLSC.
    for (int16_t mode : {2, 6}) {
        // Off-line the screen judges the mode stored in g.gOpmode instead of asking the drive,
        // which is why the line must stay empty here.
        g.gCommMode = kOffLine;
        g.gControllerType = kVlscAxis;
        g.gOpmode = mode;
        script->reset();
        clearLine();
        EXPECT_FALSE(open(0, 0, [] {}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "The VLSC is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        EXPECT_TRUE(lines().empty());
    }
}

// Builds a fault set in which each listed command gets an error reply. The keys are command texts,
// so one can be a read such as IN or a whole setting such as DIR 1. A refused write raises a
// message box, for which a test has to queue an answer beforehand.
sim::SerialFaults refusing(std::initializer_list<const char*> commands) {
    sim::SerialFaults f;
    for (const char* c : commands) f.replies[c] = "\aE01 Unknown Command";
    return f;
}

// The tips name the variable that a box stands for, and that name depends on the device: a VLSC
// axis puts a 1 on the first input's names, a serial or SERCOS drive does not. The SERCOS
// reading's tip also states the division by 1000.
TEST_F(CmdInputTest, LoadToolTipsByDeviceKind) {
    struct Case {
        int16_t kind;
        const char* anoff;
        const char* andb;
        const char* lpf;
        const char* anin;
        const char* zero;
        const char* offDefault;
        const char* dbDefault;
        const char* lpfDefault;
    };
    const Case cases[] = {
        {kSerialDrive, "ANOFF", "ANDB", "ANLPFHZ", "ANIN", "Execute the ANZERO command", "Set ANOFF=0", "Set ANDB=0",
         "Set ANLPFHZ=10000"},
        {kVlscAxis, "ANOFF1", "ANDB1", "ANLPFHZ1", "ANIN1", "Execute the ANZERO1 command", "Set ANOFF1=0",
         "Set ANDB1=0", "Set ANLPFHZ1=10000"},
        {kSercosDrive, "ANOFF", "ANDB", "ANLPFHZ", "ANIN / 1000", "Execute the ANZERO command", "Set ANOFF=0",
         "Set ANDB=0", "Set ANLPFHZ=10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Everything the screen needs to know about the device is put into the globals before
        // open(), as the load step already picks names, buttons and captions from them.
        g.gCommMode = kOffLine;
        g.gControllerType = c.kind;
        g.gOpmode = 1;
        g.gAmplifierType = 2;
        g.gFirmwareVersion = 350;
        open(3, -1, [&] {
            EXPECT_EQ(s->tbpCmdInput->activePage(), 0);
            EXPECT_EQ(s->txtANOFF->toolTip(), c.anoff);
            EXPECT_EQ(s->txtANDB->toolTip(), c.andb);
            EXPECT_EQ(s->txtANLPFHZ->toolTip(), c.lpf);
            EXPECT_EQ(s->lblAnIn->toolTip(), c.anin);
            EXPECT_EQ(s->pbtZero->toolTip(), c.zero);
            EXPECT_EQ(s->pbtANOFFDefault->toolTip(), c.offDefault);
            EXPECT_EQ(s->pbtANDBDefault->toolTip(), c.dbDefault);
            EXPECT_EQ(s->pbtANLPFHZDefault->toolTip(), c.lpfDefault);
            // The second input keeps its own tips.
            EXPECT_EQ(s->lblAnIn2->toolTip(), "ANIN2 / 1000");
            EXPECT_EQ(s->pbtZero2->toolTip(), "Execute the ANZERO2 command");
            // isVisibleTo() asks whether the control would show inside the screen, apart from
            // whether the window itself is on display. The system enable frame and the terminal
            // button exclude each other: the SERCOS drive has the first, the other two kinds the
            // second.
            EXPECT_EQ(s->fra3DSysEnable->isVisibleTo(s.get()), c.kind == kSercosDrive);
            EXPECT_EQ(s->pbtTerminal->isVisibleTo(s.get()), c.kind != kSercosDrive);
            EXPECT_EQ(s->tbpCmdInput->pageCaption(0), c.kind == kSerialDrive ? "Analog &Input" : "Analog Input1");
            grab("cmdinput_offline_kind" + std::to_string(c.kind));
        });
    }
    // A family 1 drive names its first input with a 1 after the page is read.
    onLine({{"OPMODE", "1"}}, 1);
    // Compare the family 3 tips in the table above: here the 1 comes from the drive's family, not
    // from the device kind.
    open(0, 0, [&] {
        EXPECT_EQ(s->lblAnIn->toolTip(), "ANIN1 / 1000");
        EXPECT_EQ(s->txtANOFF->toolTip(), "ANOFF1");
    });
}

// A poll pass starts with ACTIVE and goes on with the values of the current page, so the traffic
// depends on the selected tab. On the homing page the inputs and the homing state are read in one
// pass of three, which keeps the others short.
TEST_F(CmdInputTest, PollReadsThePageValuesAndTheInputsEveryThirdPass) {
    onLine({{"OPMODE", "8"}, {"PCMDMODE", "1"}, {"ANIN", "-2500"}});
    open(0, 4, [&] {
        // The input is forced on before the polling starts, so the LED can light only through a
        // pass that reads IN.
        line->drive(0).force("IN1", 1);
        const Lines every = {"ACTIVE", "INPOS", "STOPPED", "PRD", "PFB"};
        Lines slow = every;
        slow.insert(slow.end(), {"IN", "HOMESTATE"});
        // Five passes show the rhythm: after the opening the second pass is a long one, then two
        // short ones follow before the next long one at the fifth.
        for (const Lines& expected : {every, slow, every, every, slow}) {
            clearLine();
            s->pollPass();
            EXPECT_EQ(lines(), expected);
        }
        EXPECT_EQ(frmCmdInput::ledState(*s->imgIN1), 1);
        EXPECT_EQ(frmCmdInput::ledState(*s->imgIN2), 0);
        EXPECT_EQ(frmCmdInput::ledState(*s->imgIN3), 0);
        // The label holds the meaning of the state and the tip the bare number, here 0.
        EXPECT_EQ(s->lblHOMESTATE->text(), "No drive controlled homing has been initiated.");
        EXPECT_EQ(s->lblHOMESTATE->toolTip(), "HOMESTATE = 0");
        grab("cmdinput_homing_polled");

        // Mended: a failed IN read leaves the LEDs as they were; a failed PRD read shows N/A.
        line->drive(0).force("IN1", 0);
        line->setFaults(0, refusing({"IN", "PRD"}));
        // The pass count is set by hand so that the check does not depend on how many passes ran
        // before it.
        s->mPollPass = 2;
        s->pollPass();
        // IN1 is 0 in the drive by now. The LED still being lit shows that the refused reply was
        // not taken as all inputs off.
        EXPECT_EQ(frmCmdInput::ledState(*s->imgIN1), 1);
        EXPECT_EQ(s->lblPRD->text(), "N/A");
        line->setFaults(0, {});

        struct PageCase {
            int page;
            Lines reads;
        };
        const PageCase pages[] = {{0, {"ACTIVE", "ANIN"}}, {2, {"ACTIVE"}}, {5, {"ACTIVE"}}};
        for (const auto& p : pages) {
            SCOPED_TRACE(p.page);
            ASSERT_TRUE(s->tbpCmdInput->selectPage(p.page));
            // Three passes cover one full round of the count, so a read belonging to the homing
            // page's long pass would show up here if it leaked onto another page.
            for (int pass = 0; pass < 3; ++pass) {
                clearLine();
                s->pollPass();
                EXPECT_EQ(lines(), p.reads);
            }
        }
        // The raw -2500 is shown divided by 1000.
        EXPECT_EQ(s->lblAnIn->text(), "-2.500");
    });
    onLine({{"OPMODE", "4"}, {"PEXT", "-77"}});
    open(0, -1, [&] {
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"ACTIVE", "PEXT"}));
        EXPECT_EQ(s->lblPEXT->text(), "-77");
    });
    onLine({{"OPMODE", "1"}, {"ANIN1", "300"}}, 1);
    open(0, 0, [&] {
        clearLine();
        s->pollPass();
        // Family 1 polls its first input as ANIN1, where family 3 asked for ANIN. On its second
        // page the poll changes over to ANIN2.
        EXPECT_EQ(lines(), (Lines{"ACTIVE", "ANIN1"}));
        EXPECT_EQ(s->lblAnIn->text(), "0.300");
        ASSERT_TRUE(s->tbpCmdInput->selectPage(1));
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"ACTIVE", "ANIN2"}));
    });
}

// Checks which drive variable each box writes. Family 1 mixes the names: the first input's offset
// goes to ANOFF1, but its dead band and filter go to ANDB and ANLPFHZ without a number.
TEST_F(CmdInputTest, AnalogBoxesWriteTheVariablesOfTheFamily) {
    struct Entry {
        int page;
        // A pointer to member, because the table is built before any screen exists. It is applied
        // to the open screen inside the loop.
        kit::ParameterBox* frmCmdInput::*box;
        const char* text;  // nullptr: the box's Default button
        // One line is an accepted write. Two lines are a write the drive refused, followed by the
        // read that puts the drive's own value back into the box.
        Lines sent;
    };
    struct Case {
        int16_t family;
        Lines refresh0;
        std::vector<Entry> entries;
    };
    using C = frmCmdInput;
    const Case cases[] = {
        {3,
         {"ANDB", "ANOFF", "ANLPFHZ"},
         {{0, &C::txtANDB, "250", {"ANDB=250"}},
          {0, &C::txtANOFF, "-30", {"ANOFF=-30"}},
          {0, &C::txtANLPFHZ, "500", {"ANLPFHZ=500"}},
          {0, &C::txtANLPFHZ, nullptr, {"ANLPFHZ=10000"}},
          {0, &C::txtANDB, nullptr, {"ANDB=0"}},
          {0, &C::txtANOFF, "20000", {"ANOFF=20000", "ANOFF"}}}},
        {1,
         {"ANDB", "ANOFF1", "ANLPFHZ"},
         {{0, &C::txtANDB, "7", {"ANDB=7"}},
          {0, &C::txtANOFF, "5", {"ANOFF1=5"}},
          {0, &C::txtANLPFHZ, "9", {"ANLPFHZ=9"}},
          {1, &C::txtANOFF2, "4", {"ANOFF2=4"}},
          {1, &C::txtANLPFHZ2, "300", {"ANLPFHZ=300"}},
          {1, &C::txtANLPFHZ2, "0", {"ANLPFHZ=0", "ANLPFHZ2"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        onLine({{"OPMODE", "1"}}, c.family);
        open(3, -1, [&] {
            const Lines l = lines();
            ASSERT_GE(l.size(), 3u);
            // The opening also reads the mode and possibly more, so just the last three lines are
            // compared; they are the refresh of page 0.
            EXPECT_EQ(Lines(l.end() - 3, l.end()), c.refresh0);
            for (const auto& e : c.entries) {
                SCOPED_TRACE(e.text ? e.text : "Default");
                ASSERT_TRUE(s->tbpCmdInput->selectPage(e.page));
                kit::ParameterBox* box = (*s).*(e.box);
                clearLine();
                // The refusal's box comes up while the write is handled, so its answer has to be
                // waiting before the text is entered.
                if (e.sent.size() > 1) script->answer(dlg::Result::OK);  // the drive's refusal
                if (e.text) {
                    enterIn(box, e.text);
                } else {
                    // The table uses the Default button with the filter and the dead band alone. A
                    // nullptr entry for another box needs its button added here, as everything but
                    // the filter clicks the dead band's.
                    QAbstractButton* def = box == s->txtANLPFHZ ? s->pbtANLPFHZDefault : s->pbtANDBDefault;
                    def->click();
                }
                EXPECT_EQ(lines(), e.sent);
                EXPECT_FALSE(box->isChanged());  // the refused ones were read back
            }
            // The second input's filter of family 1 writes the first's and shows the second's.
            if (c.family == 1) {
                // The accepted 300 went to ANLPFHZ and left ANLPFHZ2 alone. After the refused 0
                // the box was read back from ANLPFHZ2, hence 1000.
                EXPECT_EQ(s->txtANLPFHZ2->text(), "1000");
            }
            grab("cmdinput_analog_family" + std::to_string(c.family));
        });
        // Each family's table holds one refused entry: 20000 for the offset of family 3 and 0 for
        // the second filter of family 1.
        EXPECT_EQ(boxes().size(), 1u);  // the drive's refusal, shown once
        script->reset();
    }
}

// The box shows amperes, the drive holds per mille of its peak current. With DIPEAK 60, which is
// 6.0 A, an ISCALE of 1250 reads 1250 * 6.0 / 1000 = 7.50 A. The limits beside the box are a tenth
// of the peak and ten times the peak, 0.60 and 60.00.
TEST_F(CmdInputTest, CurrentAndVelocityScaleFactors) {
    onLine({{"OPMODE", "3"}, {"DIPEAK", "60"}, {"ISCALE", "1250"}});
    open(0, 2, [&] {
        EXPECT_EQ(s->lblDIPeak2->text(), "6.0");
        EXPECT_EQ(s->lblIScaleMin->text(), "0.60");
        EXPECT_EQ(s->lblIScaleMax->text(), "60.00");
        EXPECT_EQ(s->txtISCALE->text(), "7.50");
        struct Case {
            const char* typed;
            const char* shown;
            const char* sent;
        };
        // A number outside the range is moved to the nearer limit and then sent: 0.1 becomes 0.60
        // A, which is 100, and 100 becomes 60.00 A, which is 10000. Inside the range the value is
        // rounded: 12.34 / 6.0 * 1000 = 2056.67 goes out as 2057.
        const Case cases[] = {{"0.1", "0.60", "ISCALE=100"}, {"100", "60.00", "ISCALE=10000"}, {"12.34", "12.34", "ISCALE=2057"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            clearLine();
            enterIn(s->txtISCALE, c.typed);
            EXPECT_EQ(s->txtISCALE->text(), c.shown);
            EXPECT_EQ(lines(), Lines{c.sent});
            EXPECT_FALSE(s->txtISCALE->isChanged());
        }
        clearLine();
        s->pbtISCALEDefault->click();
        EXPECT_EQ(s->txtISCALE->text(), "7.50");
        // The default is fixed in per mille, 1250, so the amperes shown follow the drive's peak.
        EXPECT_EQ(lines(), Lines{"ISCALE=1250"});
        EXPECT_EQ(value("ISCALE"), "1250");
        grab("cmdinput_torque_scaling_read");
    });
    onLine({{"OPMODE", "1"}, {"VLIM", "7500"}, {"VSCALE", "3000"}});
    open(0, 2, [&] {
        EXPECT_EQ(s->lblVLIM->text(), "7500");
        EXPECT_EQ(s->txtVSCALE->text(), "3000");
        EXPECT_EQ(s->lblVScaleMin->text(), "10");
        clearLine();
        s->pbtVSCALEDefault->click();
        EXPECT_EQ(s->txtVSCALE->text(), "9375");
        // The default is 1.25 times the velocity limit, 7500 * 1.25 = 9375. VLIM is read again at
        // the click instead of being taken from the label, which is what makes the bad replies
        // below matter.
        EXPECT_EQ(lines(), (Lines{"VLIM", "VSCALE=9375"}));
        grab("cmdinput_velocity_scaling_read");
        // A VLIM that is no number gives no default: nothing is sent, the box stays.
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            line->drive(0).rawReply("VLIM", garbage);
            clearLine();
            s->pbtVSCALEDefault->click();
            EXPECT_EQ(lines(), Lines{"VLIM"}) << garbage;
            EXPECT_EQ(s->txtVSCALE->text(), "9375") << garbage;
        }
        line->drive(0).rawReply("VLIM", "");
    });
    EXPECT_TRUE(boxes().empty());
}

// A current input scale factor typed as no number is neither sent nor turned into the range's
// minimum ("3x0" and "" used to go out as the 0.60 A minimum), on-line or off: a box names
// the entry and the text stays for correcting.
TEST_F(CmdInputTest, CurrentScaleThatIsNoNumberIsNotSent) {
    onLine({{"OPMODE", "3"}, {"DIPEAK", "60"}, {"ISCALE", "1250"}});
    // On-line comes first. That pass leaves ISCALE at 2057, and the off-line pass checks that this
    // value is held.
    for (int16_t mode : {kOnLine, kOffLine}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        open(0, 2, [&] {
            const std::string held = value("ISCALE");
            // The entries cover letters after a leading digit, nothing at all, plain letters, and
            // a comma where a decimal point belongs.
            for (const char* typed : {"3x0", "", "abc", "1,5"}) {
                SCOPED_TRACE(std::string("'") + typed + "'");
                clearLine();
                // Boxes pile up over the entries and over both modes, so each entry is checked
                // against the count just before it.
                const size_t before = boxes().size();
                // Typed with key events, not through enterIn(), because the selection the screen
                // leaves in the box is part of what is checked.
                testkit::typeOver(s->txtISCALE, QString::fromLatin1(typed));
                QTest::keyClick(s->txtISCALE, Qt::Key_Return);
                EXPECT_TRUE(lines().empty());
                ASSERT_EQ(boxes().size(), before + 1);
                EXPECT_EQ(boxes().back().text, "Current Input Scale Factor must be a number.");
                EXPECT_EQ(boxes().back().title, s->windowTitle().toStdString());
                EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
                EXPECT_EQ(s->txtISCALE->text(), QString::fromLatin1(typed));
                // The rejected text is left selected as a whole, so the next keystroke replaces
                // it.
                EXPECT_EQ(s->txtISCALE->selectedText(), QString::fromLatin1(typed));
                EXPECT_TRUE(s->txtISCALE->isChanged());
            }
            EXPECT_EQ(value("ISCALE"), held);
            // A number is taken as ever.
            clearLine();
            // Nothing clears the box first. The digits replace the rejected entry because it is
            // still selected; without the selection they would be added to the old text.
            QTest::keyClicks(s->txtISCALE, QStringLiteral("12.34"));
            QTest::keyClick(s->txtISCALE, Qt::Key_Return);
            EXPECT_EQ(s->txtISCALE->text(), "12.34");
            EXPECT_EQ(lines(), mode == kOnLine ? Lines{"ISCALE=2057"} : Lines{});
        });
    }
    EXPECT_EQ(value("ISCALE"), "2057");
}

TEST_F(CmdInputTest, CurrentScaleWithoutADrivePeakCurrentIsRefused) {
    // Mended: the per mille is the amps divided by the drive peak current; with a peak of 0,
    // or one not read from the drive, nothing is sent and a box says why.
    struct Case {
        const char* name;
        Presets presets;
        sim::SerialFaults faults;
        const char* peak;
    };
    // A peak of 0 is shown as 0.0, while a peak that could not be read leaves the label empty.
    // Both have to stop the division.
    const Case cases[] = {
        {"peak 0", {{"OPMODE", "3"}, {"DIPEAK", "0"}}, {}, "0.0"},
        {"peak not read", {{"OPMODE", "3"}}, refusing({"DIPEAK"}), ""},  // no number nobody read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onLine(c.presets, 3, "3.5.0", c.faults);
        script->reset();
        open(0, 2, [&] {
            EXPECT_EQ(s->lblDIPeak2->text(), c.peak);
            // Typing a value and clicking Default are run through the same checks, since both need
            // the peak current to turn per mille into amperes or back.
            for (const std::function<void()>& act : std::vector<std::function<void()>>{
                     [&] { enterIn(s->txtISCALE, "5"); }, [&] { s->pbtISCALEDefault->click(); }}) {
                clearLine();
                script->reset();
                act();
                EXPECT_TRUE(lines().empty());
                ASSERT_EQ(boxes().size(), 1u);
                EXPECT_EQ(boxes()[0].title, "Current Input Scale Factor");
                // The box stays marked as changed, because its content has not reached the drive.
                EXPECT_TRUE(s->txtISCALE->isChanged());
            }
        });
    }
}

// Zeroing asks first, then sends the command, then reads the offset back. Cancel sends nothing,
// and a refused command ends the procedure before the read, so the box keeps its 0. When it is
// accepted, an input of 1200 gives an offset of -1200.
TEST_F(CmdInputTest, ZeroProcedures) {
    const std::string cr = "\r";
    const std::string serialText = "This will zero the Analog Input." + cr + cr + "Please short the Analog Input:" + cr +
                                   " (Connector C3 - pin 2 to pin 3).";
    struct Case {
        const char* name;
        dlg::Result answer;
        sim::SerialFaults faults;
        Lines sent;
        const char* offset;
    };
    const Case cases[] = {
        {"cancel", dlg::Result::Cancel, {}, {}, "0"},
        {"ok", dlg::Result::OK, {}, {"ANZERO", "ANOFF"}, "-1200"},
        {"refused", dlg::Result::OK, refusing({"ANZERO"}), {"ANZERO"}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onLine({{"OPMODE", "1"}, {"ANIN", "1200"}}, 3, "3.5.0", c.faults);
        script->reset();
        open(0, 0, [&] {
            clearLine();
            // Answers are used in the order they are queued: the first goes to the instruction
            // box, the second, if any, to the message about the refusal.
            script->answer(c.answer);
            if (c.faults.replies.size()) script->answer(dlg::Result::OK);  // the drive's refusal
            s->pbtZero->click();
            EXPECT_EQ(lines(), c.sent);
            EXPECT_EQ(s->txtANOFF->text(), c.offset);
            // The refused case has the drive's message as a second box, so the count is a lower
            // bound and the instruction is looked up as the first.
            ASSERT_GE(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].title, "Zero Analog Input");
            EXPECT_EQ(boxes()[0].text, serialText);
            EXPECT_EQ(boxes()[0].icon, dlg::Icon::Information);
            EXPECT_EQ(boxes()[0].buttons, dlg::Buttons::OKCancel);
        });
    }
    // Family 1 zeroes its second input with ANZERO and reads ANOFF2.
    onLine({{"OPMODE", "1"}, {"ANIN", "40"}, {"ANOFF2", "-5"}}, 1);
    script->reset();
    open(0, 1, [&] {
        clearLine();
        script->answer(dlg::Result::OK);
        // The second input's zero button is hidden for family 1, so the handler is called
        // directly.
        s->pbtZero2_Click();
        EXPECT_EQ(lines(), (Lines{"ANZERO", "ANOFF2"}));
        // The -5 is the preset value of ANOFF2. It shows that the box was filled from that
        // variable and not from the offset of the first input.
        EXPECT_EQ(s->txtANOFF2->text(), "-5");
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Zero Analog Input 2");
    });
    // Off-line the instruction is shown; OK then does nothing.
    g.gCommMode = kOffLine;
    g.gOpmode = 1;
    clearLine();
    script->reset();
    open(0, 0, [&] {
        script->answer(dlg::Result::OK);
        s->pbtZero->click();
        EXPECT_EQ(boxes().size(), 1u);
    });
    EXPECT_TRUE(lines().empty());
}

TEST_F(CmdInputTest, GearingClicksAndRefresh) {
    // GEARMODE packs two choices into one number: three times the input source plus the follower
    // option. The preset 3 is therefore source 1 with option 0. The ratio shown is GEARI / GEARO,
    // here 3 / 2 = 1.5.
    onLine({{"OPMODE", "4"}, {"GEARMODE", "3"}, {"GEARI", "3"}, {"GEARO", "2"}, {"XENCRES", "4000"},
            {"PEXTOFF", "12"}, {"GEAR", "1"}, {"XENCDIR", "1"}});
    open(0, -1, [&] {
        const Lines l = lines();
        const Lines refresh = {"GEARI", "GEARO", "PEXTOFF", "XENCRES", "GEAR", "GEARMODE", "DIR", "XENCDIR"};
        ASSERT_GE(l.size(), refresh.size());
        // Only the tail of the log is the page's refresh; the reads that settled the mode and set
        // up the pages come before it.
        EXPECT_EQ(Lines(l.end() - refresh.size(), l.end()), refresh);
        // A GEARMODE of 3 selects the remote encoder and the follower, sending nothing back.
        EXPECT_TRUE(s->optInputSource(1).isChecked());
        EXPECT_TRUE(s->optGEARMODE(0).isChecked());
        EXPECT_TRUE(s->optGEAR(1).isChecked());
        EXPECT_TRUE(s->optXENCDIR(1).isChecked());
        EXPECT_EQ(s->txtXENCRES->text(), "4000");
        EXPECT_EQ(s->txtPEXTOFF->text(), "12");
        EXPECT_EQ(s->lblGearRatio->text(), "1.5");
        grab("cmdinput_gearing_read");
        struct Click {
            kit::ControlArray<kit::OptionButton> frmCmdInput::*options;
            int index;
            Lines sent;
        };
        using C = frmCmdInput;
        // The clicks build on one another, so their order counts. From 3, option 1 gives 4, source
        // 0 gives 1, option 2 gives 2 and source 1 gives 5. Each click changes one part of the
        // number and has to keep the other.
        const Click clicks[] = {
            {&C::optGEARMODE, 1, {"GEARMODE 4"}},
            {&C::optInputSource, 0, {"GEARMODE 1"}},
            {&C::optGEARMODE, 2, {"GEARMODE 2"}},
            {&C::optInputSource, 1, {"GEARMODE 5"}},
            {&C::optGEAR, 0, {"GEAR 0"}},
            {&C::optXENCDIR, 0, {"XENCDIR 0"}},
        };
        for (const auto& c : clicks) {
            clearLine();
            ((*s).*(c.options))(c.index).click();
            EXPECT_EQ(lines(), c.sent);
        }
        EXPECT_EQ(value("GEARMODE"), "5");
        EXPECT_EQ(value("GEAR"), "0");
        // A refused direction puts the other option back without reading the drive.
        line->setFaults(0, refusing({"DIR 1"}));
        // Needed for the message about the refused direction, which comes up inside the click.
        script->answer(dlg::Result::OK);
        clearLine();
        s->optDir(1).click();
        EXPECT_EQ(lines(), Lines{"DIR 1"});
        EXPECT_TRUE(s->optDir(0).isChecked());
        line->setFaults(0, {});
        // The ratio boxes: accepted or read back, the ratio follows.
        clearLine();
        enterIn(s->txtGEARO, "4");
        enterIn(s->txtGEARI, "1");
        EXPECT_EQ(lines(), (Lines{"GEARO=4", "GEARI=1"}));
        // The label is worked out again after each accepted entry: 1 / 4 = 0.25.
        EXPECT_EQ(s->lblGearRatio->text(), "0.25");
        clearLine();
        script->answer(dlg::Result::OK);
        enterIn(s->txtGEARO, "0");
        // The drive refuses a GEARO of 0. The box is read back to 4 and the ratio is formed from
        // that, so the 0 never becomes a divisor.
        EXPECT_EQ(lines(), (Lines{"GEARO=0", "GEARO"}));
        EXPECT_EQ(s->txtGEARO->text(), "4");
        EXPECT_EQ(s->lblGearRatio->text(), "0.25");
        clearLine();
        enterIn(s->txtXENCRES, "2048");
        enterIn(s->txtPEXTOFF, "-3");
        EXPECT_EQ(lines(), (Lines{"XENCRES=2048", "PEXTOFF=-3"}));
    });
    EXPECT_EQ(boxes().size(), 2u);  // the refused DIR 1 and GEARO=0
}

// A drive answering garbage: the gearing options stay as the good reads left them, as after
// failed reads; nothing is sent from such a reply.
TEST_F(CmdInputTest, GarbledGearingRepliesAreFailedReads) {
    onLine({{"OPMODE", "4"}, {"GEARMODE", "3"}, {"GEAR", "1"}, {"XENCDIR", "1"}});
    open(0, -1, [&] {
        // Collects the options that the good replies switched on. Any of them dropping out after a
        // garbled reply turns up as a false in the comparison.
        auto shown = [&] {
            return std::vector<bool>{s->optInputSource(1).isChecked(), s->optGEARMODE(0).isChecked(),
                                     s->optGEAR(1).isChecked(), s->optXENCDIR(1).isChecked()};
        };
        ASSERT_EQ(shown(), (std::vector<bool>{true, true, true, true}));
        const char* const read[] = {"GEARMODE", "GEAR", "DIR", "XENCDIR"};
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            // Leaving the gearing page and coming back makes the screen read it afresh, now with
            // the garbled replies in place.
            ASSERT_TRUE(s->tbpCmdInput->selectPage(5));
            ASSERT_TRUE(s->tbpCmdInput->selectPage(3));
            const Lines l = lines();
            // Makes sure the read took place; otherwise unchanged options would prove nothing.
            EXPECT_NE(std::find(l.begin(), l.end(), "GEARMODE"), l.end());
            EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
    });
}

// The frame turns the gear ratio into travel over the 20 V range: counts are 4096 times the ratio,
// and revolutions are counts divided by 65536. A ratio of 1.5 gives 6144 counts and 0.09375, shown
// as 0.0938; a ratio of 0.25 gives 1024 and 0.0156.
TEST_F(CmdInputTest, PositionScaleFrame) {
    onLine({{"OPMODE", "8"}, {"PCMDMODE", "1"}, {"GEARI", "3"}, {"GEARO", "2"}});
    open(0, 2, [&] {
        EXPECT_EQ(s->txtPosGEARI->text(), "3");
        EXPECT_EQ(s->lblPosGearRatio->text(), "1.5");
        EXPECT_EQ(s->lblCountsPer20V->text(), " 6144");
        EXPECT_EQ(s->lblRevsPer20V->text(), "0.0938");
        grab("cmdinput_position_scale");
        clearLine();
        // GEARO goes first, so the ratio passes through 3 / 4 before it settles at 1 / 4. The
        // labels are checked after the second entry.
        enterIn(s->txtPosGEARO, "4");
        enterIn(s->txtPosGEARI, "1");
        EXPECT_EQ(lines(), (Lines{"GEARO=4", "GEARI=1"}));
        EXPECT_EQ(s->lblPosGearRatio->text(), "0.25");
        EXPECT_EQ(s->lblCountsPer20V->text(), " 1024");
        EXPECT_EQ(s->lblRevsPer20V->text(), "0.0156");
    });
    // Off-line the frame's labels follow the boxes; the gearing page's ratio keeps its text.
    g.gCommMode = kOffLine;
    // Off-line the stored mode 9 opens the analog position pages, which on-line take an OPMODE of
    // 8 with a PCMDMODE of 1.
    g.gOpmode = 9;
    clearLine();
    open(0, 2, [&] {
        // With no drive to refuse it, the 0 stays in the box. The labels then show zeros in place
        // of a division by it.
        enterIn(s->txtPosGEARO, "0");
        EXPECT_EQ(s->lblPosGearRatio->text(), "0.0");
        EXPECT_EQ(s->lblCountsPer20V->text(), " 0");
        EXPECT_EQ(s->lblRevsPer20V->text(), "0.0");
        const QString before = s->lblGearRatio->text();
        enterIn(s->txtGEARI, "9");
        EXPECT_EQ(s->lblGearRatio->text(), before);
        EXPECT_FALSE(s->txtGEARI->isChanged());
    });
    EXPECT_TRUE(lines().empty());
}

// HOMETYPE carries two choices: the type 0 to 7, and 50 added when the position is not to be
// normalized. The second one is also kept in g.gHomeNoNormalize, which outlives the screen, so
// each part of this test depends on what that flag holds when the screen opens.
TEST_F(CmdInputTest, SharedHomingAndAccelPages) {
    onLine({{"OPMODE", "8"}, {"PCMDMODE", "1"}, {"HOMETYPE", "53"}, {"IN3MODE", "10"}});
    // Starts the flag at the opposite of what HOMETYPE 53 means, so the 1 found after opening must
    // come from the drive's reply.
    g.gHomeNoNormalize = 0;
    // Enabled straight on the simulated drive, so this EN is not traffic from the screen.
    ASSERT_TRUE(line->drive(0).command("EN").ok());
    open(0, 4, [&] {
        // HOMETYPE 53: "Don't Normalize after homing" and type 3.
        EXPECT_TRUE(s->optNormalize(1).isChecked());
        EXPECT_TRUE(s->optHOMETYPE(3).isChecked());
        EXPECT_EQ(g.gHomeNoNormalize, 1);
        EXPECT_EQ(s->optHOMETYPE(0).toolTip(), "Set HOMETYPE= 50");
        EXPECT_EQ(s->optHOMETYPE(7).toolTip(), "Set HOMETYPE= 57");
        EXPECT_FALSE(s->fraAnalogHoming->isHidden());
        EXPECT_EQ(s->cboIN1MODE->listCount(), 18);
        // The list entry carries its mode number as item data, and the selection goes by that
        // number, not by the position in the list.
        EXPECT_EQ(s->cboIN3MODE->itemData32(s->cboIN3MODE->listIndex()), 10);
        clearLine();
        // Type 3 is checked already, so type 0 is clicked first to make the second click a change
        // again. Both commands include the 50 because the drive was read as not normalizing.
        s->optHOMETYPE(0).click();
        s->optHOMETYPE(3).click();
        s->cboIN3MODE->setListIndex(0);
        s->pbtMH->click();
        s->pbtMoveStop->click();
        EXPECT_EQ(lines(), (Lines{"HOMETYPE= 50", "HOMETYPE= 53", "IN3MODE 0", "MH 0", "STOP"}));
        // Normalizing again sends nothing and turns the tips back.
        clearLine();
        s->optNormalize(0).click();
        EXPECT_EQ(g.gHomeNoNormalize, 0);
        EXPECT_EQ(s->optHOMETYPE(2).toolTip(), "Set HOMETYPE= 2");
        // The changed choice goes out with the next homing type that is picked, not by itself.
        EXPECT_TRUE(lines().empty());
        grab("cmdinput_homing_shared");
        ASSERT_TRUE(s->tbpCmdInput->selectPage(5));
        EXPECT_EQ(s->optPROFMODE(2).text(), "S-curve");
        clearLine();
        s->optPROFMODE(2).click();
        s->optActFault(0).click();
        enterIn(s->txtDISTIME, "100");
        EXPECT_EQ(lines(), (Lines{"PROFMODE 2", "ACTFAULT=0", "DISTIME=100"}));
        // The S-curve profile opens the box that belongs to it.
        EXPECT_TRUE(s->txtPROFSCRV->isEnabled());
        grab("cmdinput_accel_shared");
    });
    // The tips follow the choice kept from the last opening; a failed VMAX read gives the
    // fallback limits, and a HOMETYPE that cannot be read changes neither option.
    g.gHomeNoNormalize = 1;
    // Both refusals are in place before opening, so the limits and the homing options have to come
    // from the fallback and the kept flag.
    onLine({{"OPMODE", "8"}, {"PCMDMODE", "1"}}, 3, "3.5.0", refusing({"VMAX", "HOMETYPE"}));
    open(0, 4, [&] {
        EXPECT_EQ(s->optHOMETYPE(2).toolTip(), "Set HOMETYPE= 52");
        EXPECT_TRUE(s->optNormalize(1).isChecked());
        EXPECT_TRUE(s->optHOMETYPE(0).isChecked());
        EXPECT_EQ(s->lblHOMESPDMax->text(), "12000");
        EXPECT_EQ(s->lblHOMESPDMin->text(), "-12000");
    });
    // Below firmware 3.30 the analog homing frame is hidden: the type goes without the 50.
    onLine({{"OPMODE", "8"}, {"PCMDMODE", "1"}, {"HOMETYPE", "52"}}, 3, "3.2.0");
    open(0, 4, [&] {
        EXPECT_TRUE(s->fraAnalogHoming->isHidden());
        EXPECT_FALSE(s->optHOMETYPE(6).isEnabled());
        EXPECT_TRUE(s->optHOMETYPE(2).isChecked());
        clearLine();
        s->optHOMETYPE(1).click();
        EXPECT_EQ(lines(), Lines{"HOMETYPE= 1"});
        EXPECT_EQ(s->optHOMETYPE(1).toolTip(), "Set HOMETYPE= 51");
    });
}

// Covers the buttons common to all pages and the ways to other screens. Those screens are recorded
// in openings() instead of being shown, unless a test plugs in an action of its own.
TEST_F(CmdInputTest, EnableStopAndTheCrossLinks) {
    onLine({{"OPMODE", "1"}});
    open(0, 0, [&] {
        clearLine();
        s->optEnable(1).click();
        s->pbtStop->click();
        // The two clicks together send these three commands in this order, and the axis counts as
        // disabled afterwards.
        EXPECT_EQ(lines(), (Lines{"DIS", "EN", "K"}));
        EXPECT_EQ(g.gAxisEnable, 0);
        clearLine();
        s->pbtSave->click();
        EXPECT_EQ(lines(), Lines{"SAVE"});
        s->pbtLinCvt->click();
        // With the I/O screen below, the I/O button closes this screen instead.
        g.gIoOpen = 1;
        s->pbtConfigIO->click();
        EXPECT_FALSE(s->isLoaded());
        // Cleared again so that the I/O button of the next screen takes its other path and opens
        // the I/O screen.
        g.gIoOpen = 0;
    });
    ASSERT_EQ(openings().size(), 1u);  // the calculator's only
    open(0, 0, [&] {
        s->pbtConfigIO->click();
        EXPECT_TRUE(s->isLoaded());
        // The terminal leaves the drive in a mode this screen does not serve: the message,
        // then the screen closes without refreshing.
        registry.plug(ids::frmTerminal, [&](QWidget*, int16_t) { line->drive(0).set("OPMODE", "0"); });
        script->reset();
        s->pbtTerminal->click();
        // Taken out again because the action refers to this test's line and would otherwise run at
        // any later opening of the terminal.
        registry.plug(ids::frmTerminal, {});
        EXPECT_FALSE(s->isLoaded());
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Exit the Command Input Screen");
        const Lines l = lines();
        // A refresh after the terminal would have read ANDB a second time.
        EXPECT_EQ(std::count(l.begin(), l.end(), "ANDB"), 1);  // the first activation's only
    });
    // The list covers both screens of this test: the calculator from the first, the I/O screen and
    // the terminal from the second.
    ASSERT_EQ(openings().size(), 3u);
    EXPECT_EQ(openings()[0], (testkit::Opening{"frmLinCvt", kNoPagePreset}));
    EXPECT_EQ(openings()[1], (testkit::Opening{"frmIO", 0}));
    EXPECT_EQ(openings()[2], (testkit::Opening{"frmTerminal", kNoPagePreset}));
}

TEST_F(CmdInputTest, AfterTheTerminalThePagesFollowTheNewMode) {
    onLine({{"OPMODE", "1"}, {"DIPEAK", "80"}});
    open(0, 2, [&] {
        EXPECT_EQ(s->tbpCmdInput->pageCaption(2), "Velocity Command Scaling");
        // The terminal puts the drive into torque mode: the pages are set up again and the
        // current page is read and arranged for it.
        registry.plug(ids::frmTerminal, [&](QWidget*, int16_t) {
            line->drive(0).set("OPMODE", "3");
            // The log is cleared as the terminal's last act, so what is compared below was sent
            // after its return.
            clearLine();
        });
        s->pbtTerminal->click();
        registry.plug(ids::frmTerminal, {});
        EXPECT_TRUE(s->isLoaded());
        EXPECT_EQ(shownPages(), (std::vector<int>{0, 2}));
        EXPECT_EQ(s->tbpCmdInput->pageCaption(2), "Torque Command Scaling");
        // Page 2 belongs to the velocity set and to the torque set, so it stays current while its
        // caption and frames change.
        EXPECT_EQ(s->tbpCmdInput->activePage(), 2);
        EXPECT_FALSE(s->fra3DISCALE->isHidden());
        EXPECT_EQ(s->lblDIPeak2->text(), "8.0");
        const Lines l = lines();
        EXPECT_NE(std::find(l.begin(), l.end(), "OPMODE"), l.end());  // the mode read again
        // Still 18 entries: setting the pages up a second time must not append the list to itself.
        EXPECT_EQ(s->cboIN1MODE->listCount(), 18);
        EXPECT_EQ(l.back(), "GEARO");  // the scaling page's refresh ends with the gear ratio
    });
    EXPECT_TRUE(boxes().empty());
}

// Runs the controls of the pages in both modes without a drive. The line is set up first although
// nothing may reach it, as its log is what proves that.
TEST_F(CmdInputTest, OffLineAndDemoSendNothing) {
    onLine();
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        g.gOpmode = 9;
        clearLine();
        open(0, 0, [&] {
            s->optEnable(1).click();
            // The click changes the program's own flag, which takes the place of a drive's state
            // here.
            EXPECT_EQ(g.gAxisEnable, 1);
            s->pollPass();
            // The poll sets the option pair from that flag. An option that jumped back would mean
            // the pass had looked elsewhere for the state.
            EXPECT_TRUE(s->optEnable(1).isChecked());
            s->pbtStop->click();
            s->pollPass();
            EXPECT_TRUE(s->optEnable(0).isChecked());
            enterIn(s->txtANDB, "5");
            s->pbtANOFFDefault->click();
            ASSERT_TRUE(s->tbpCmdInput->selectPage(2));
            enterIn(s->txtISCALE, "1");
            s->pbtVSCALEDefault->click();
            ASSERT_TRUE(s->tbpCmdInput->selectPage(4));
            EXPECT_EQ(s->lblHOMESPDMax->text(), "12000");
            s->optHOMETYPE(1).click();
            s->cboIN1MODE->setListIndex(3);
            s->pbtMH->click();
            ASSERT_TRUE(s->tbpCmdInput->selectPage(5));
            s->optPROFMODE(2).click();
            s->pbtACCDefault->click();
            grab(mode == kOffLine ? "cmdinput_offline" : "cmdinput_demo");
        });
        // Checked after the screen has closed, so the opening, each page change and the closing
        // are covered as well.
        EXPECT_TRUE(lines().empty());
    }
    // Gearing off-line: options and boxes send nothing.
    g.gCommMode = kOffLine;
    // Mode 4 brings up the gearing page, which the analog position mode above does not show.
    g.gOpmode = 4;
    open(0, -1, [&] {
        s->optGEAR(1).click();
        s->optGEARMODE(2).click();
        s->optInputSource(1).click();
        enterIn(s->txtXENCRES, "1000");
    });
    EXPECT_TRUE(lines().empty());
}

// Goes the way the program does: the screen is registered under its id, the registry creates it
// and shows it modally. The tests above build their own derived screen instead.
TEST_F(CmdInputTest, OpenedByItsIdWithTheOpenersPage) {
    motion::registerScreens(registry, ctx);
    ASSERT_TRUE(registry.plugged(ids::frmCmdInput));
    g.gCommMode = kOffLine;
    g.gControllerType = kSerialDrive;
    g.gOpmode = 1;
    struct Case {
        int16_t page;
        int current;
    };
    // The main window's command-input button presets page 0, its gearing button nothing; a
    // page the mode hides is not taken.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{kNoPagePreset, 0}, Case{3, 0}}) {
        SCOPED_TRACE(c.page);
        bool shown = false;
        // The handler has to be in place before show(), which does not return until the modal
        // screen closes. It must therefore click Exit itself, or the test would hang.
        testkit::onModal<frmCmdInput>([&](frmCmdInput* f) {
            shown = true;
            EXPECT_EQ(f->tbpCmdInput->activePage(), c.current);
            EXPECT_TRUE(f->poll().isActive());
            EXPECT_EQ(g.gCmdInputOpen, 1);
            f->pbtExit->click();
        });
        registry.show(nullptr, ids::frmCmdInput, c.page);
        // The checks sit inside the handler, so without this flag a screen that did not appear
        // would pass unnoticed.
        EXPECT_TRUE(shown);
        EXPECT_EQ(g.gCmdInputOpen, 0);
    }
}

} // namespace
} // namespace tunedeck::configurator::test
