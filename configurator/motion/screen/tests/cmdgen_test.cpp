// The command generator offscreen against a simulated serial drive on a pseudo-terminal:
// what goes over the line is compared; off-line and in demo mode nothing may reach it.
#include "motion/frmCmdGen.h"

#include "testkit/serial_line.h"
#include "kit/uiform.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QKeyEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

class CmdGenTest : public testkit::SerialLineFixture {
protected:
    struct CmdGen : frmCmdGen {
        using frmCmdGen::frmCmdGen;
        using frmCmdGen::Form_Activate;
    };
    std::unique_ptr<CmdGen> s;

    void TearDown() override {
        s.reset();
        frmCmdGen::mPollPass = 0;
        frmCmdGen::mStepActive = 0;
        SerialLineFixture::TearDown();
    }
    void onLine(const std::string& firmware = "3.5.0", Presets presets = {}) {
        onSerialLine(serialDrive(firmware), presets,
                     [](sim::SerialDriveSim& l) { ASSERT_TRUE(l.drive(0).command("EN").ok()); });
        knownSerialDrive();
    }
    // Loads, presets, shows and activates as the program does; `whileOpen` runs only when the
    // screen stayed open.
    bool open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<CmdGen>(ctx);
        if (!testkit::showAsOpened(*s, page)) return false;
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_EQ(g.gCmdGenOpen, 0);
        return true;
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    static void enterIn(QWidget* box, const char* text) {
        if (auto* e = qobject_cast<QLineEdit*>(box)) e->setText(QString::fromLatin1(text));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
    }
    // Clears the box and types `text` key by key.
    static void type(QLineEdit* box, const QString& text) {
        QTest::keyClick(box, Qt::Key_End);
        for (qsizetype n = box->text().size(); n > 0; --n) QTest::keyClick(box, Qt::Key_Backspace);
        if (!text.isEmpty()) QTest::keyClicks(box, text);
        ASSERT_EQ(box->text(), text);
    }
    static void click(QWidget* w) {
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // The one box shown since the last reset says that `field` must be a number, and the
    // box keeps `typed`, selected, with the focus.
    void expectRefused(QLineEdit* box, const std::string& field, const QString& typed) {
        ASSERT_EQ(boxes().size(), 1u) << field;
        EXPECT_EQ(boxes()[0].text, field + " must be a number.");
        // Titled with the screen's caption, as every refusal of a typed number is.
        EXPECT_EQ(boxes()[0].title, s->windowTitle().toStdString());
        EXPECT_NE(s->windowTitle().indexOf(QStringLiteral(" Command Generator")), -1);
        EXPECT_EQ(boxes()[0].icon, dlg::Icon::Exclamation);
        EXPECT_EQ(boxes()[0].buttons, dlg::Buttons::OK);
        EXPECT_EQ(box->text(), typed);
        EXPECT_EQ(box->selectedText(), typed);
        EXPECT_EQ(s->focusWidget(), box);
    }
    // A drive whose motor moves only on the test's steps.
    void onStillLine(const std::string& opmode) {
        auto o = serialDrive("3.5.0");
        o.modelTime = false;
        onSerialLine(o, {{"OPMODE", opmode}}, [](sim::SerialDriveSim& l) { ASSERT_TRUE(l.drive(0).command("EN").ok()); });
        knownSerialDrive();
    }
    // The motor after a while: at rest, where it was, with no current.
    void expectAtRest(double position) {
        line->drive(0).advance(0.5);
        EXPECT_EQ(line->drive(0).velocityRpm(), 0);
        EXPECT_EQ(line->drive(0).currentAmps(), 0);
        EXPECT_EQ(line->drive(0).positionCounts(), position);
    }
    std::vector<int> shownPages() {
        std::vector<int> p;
        for (int i = 0; i < 6; ++i)
            if (!s->tbpCmdGen->pageHidden(i)) p.push_back(i);
        return p;
    }
};

TEST_F(CmdGenTest, PageSetsByOperationModeAndRefusedModes) {
    struct Case {
        int opmode, pcmdmode;
        int16_t preset;
        std::vector<int> pages;
        int current;
        const char* caption0;
    };
    const Case cases[] = {
        {0, 0, 0, {3, 5}, 3, "Immediate Moves"},
        {0, 0, 5, {3, 5}, 5, "Immediate Moves"},
        {2, 0, 0, {4}, 4, "Immediate Moves"},
        {8, 0, 3, {0, 1, 2, 5}, 0, "Immediate Moves"},
        {8, 0, 2, {0, 1, 2, 5}, 2, "Immediate Moves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.opmode) + " preset " + std::to_string(c.preset));
        onLine("3.5.0", {{"OPMODE", std::to_string(c.opmode)}, {"PCMDMODE", std::to_string(c.pcmdmode)}});
        EXPECT_TRUE(open(c.preset, [&] {
            EXPECT_EQ(shownPages(), c.pages);
            EXPECT_EQ(s->tbpCmdGen->activePage(), c.current);
            EXPECT_EQ(s->tbpCmdGen->tabsPerRow(), int(c.pages.size()));
            EXPECT_EQ(s->tbpCmdGen->pageCaption(0), c.caption0);
            EXPECT_EQ(s->tbpCmdGen->pageCaption(3), "Jog/Step Command");
            grab("cmdgen_mode" + std::to_string(c.opmode) + "_page" + std::to_string(c.current));
        }));
        EXPECT_TRUE(boxes().empty());
    }
    // Refused: the box once, the screen never shows, nothing but the mode reads is sent.
    const std::pair<int, int> refused[] = {{4, 0}, {1, 0}, {8, 1}};
    for (auto [opmode, pcmd] : refused) {
        SCOPED_TRACE(opmode);
        onLine("3.5.0", {{"OPMODE", std::to_string(opmode)}, {"PCMDMODE", std::to_string(pcmd)}});
        script->reset();
        EXPECT_FALSE(open(0, [] {}));
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Exit the Command Generator Screen");
        EXPECT_EQ(boxes()[0].text, "The drive is in an opmode that is not valid for this screen.  This screen will "
                                   "now close and return you to the Main Display Screen.");
        for (const auto& l : lines()) EXPECT_TRUE(l == "OPMODE" || l == "PCMDMODE" || l == "VLIM") << l;
        EXPECT_EQ(g.gCmdGenOpen, 0);
    }
}

TEST_F(CmdGenTest, JogTorqueStepAndMovesOnTheSerialLine) {
    onLine("3.5.0", {{"OPMODE", "0"}});
    open(3, [&] {
        struct Jog {
            const char* speed;
            const char* time;
            bool plus;
            const char* sent;
        };
        const Jog jogs[] = {{"250", "0", true, "J 250"},  {"250", "500", true, "J 250 500"},
                            {"-300", "0", false, "J -0"}, {"20000", "0", true, "J 12000"}};
        for (const auto& j : jogs) {
            SCOPED_TRACE(j.speed);
            s->txtJog->setText(QString::fromLatin1(j.speed));
            s->txtJTime->setText(QString::fromLatin1(j.time));
            clearLine();
            (j.plus ? s->pbtJogPlus : s->pbtJogMinus)->click();
            EXPECT_EQ(lines(), Lines{j.sent});
            EXPECT_TRUE((j.plus ? s->pbtJogPlus : s->pbtJogMinus)->latched());
            EXPECT_FALSE(s->pbtJogStop->latched());
        }
        // Mended: a speed that is no number sends nothing and stays for correcting.
        s->txtJog->setText("abc");
        const int bar = s->hsbJog->vbValue();
        clearLine();
        s->pbtJogPlus->click();
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(s->txtJog->text(), "abc");
        EXPECT_EQ(s->hsbJog->vbValue(), bar);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "Jog Speed must be a number.");
        script->reset();
        s->txtJog->setText("0");
        clearLine();
        s->pbtJogStop->click();
        EXPECT_EQ(lines(), Lines{"STOP"});
        EXPECT_TRUE(s->pbtJogStop->latched());
        EXPECT_FALSE(s->pbtJogPlus->latched());

        // Enter rewrites the field and moves the bar; it sends nothing.
        clearLine();
        enterIn(s->txtV2, "-12500");
        EXPECT_EQ(s->txtV2->text(), "-12000");
        EXPECT_EQ(s->hsbV2->vbValue(), -12000);
        enterIn(s->txtV1, "100.5");
        EXPECT_EQ(s->hsbV1->vbValue(), 100);
        EXPECT_TRUE(lines().empty());

        clearLine();
        s->txtT2->setText("0");
        s->pbtStep->click();
        s->txtT2->setText("200");
        s->txtV2->setText("-100");
        s->pbtStep->click();
        EXPECT_EQ(lines(), (Lines{"STEP 100 100.5", "STEP 100 100.5 200 -100"}));
        grab("cmdgen_jogstep_serial");
    });
    onLine("3.5.0", {{"OPMODE", "2"}});
    open(4, [&] {
        EXPECT_EQ(s->lblDIPeak->text(), "6.0");
        s->txtTorque->setText("1500");
        clearLine();
        s->pbtTorquePlus->click();
        s->pbtTorqueMinus->click();
        s->pbtTorqueStop->click();
        EXPECT_EQ(lines(), (Lines{"T 1000", "T -1000", "STOP"}));
        EXPECT_EQ(s->hsbTorque->vbValue(), 100);  // the bar does not move
        grab("cmdgen_torque_serial");
    });
    onLine("3.5.0", {{"OPMODE", "8"}, {"VLIM", "3000"}});
    open(0, [&] {
        EXPECT_EQ(s->lblMIVelocityMax->text(), "3000");
        clearLine();
        s->pbtMI->click();
        s->pbtMA->click();
        s->pbtMoveStop[1]->click();
        EXPECT_EQ(lines(), (Lines{"MI 655350 500", "MA 0 500", "STOP"}));
        // Mended: a move field that is not one number is refused with a box naming it.
        s->txtMIDistance->setText("100 ABS=1");
        clearLine();
        s->pbtMI->click();
        EXPECT_TRUE(lines().empty());
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_NE(boxes()[0].text.find("Incremental Move Distance"), std::string::npos);
        grab("cmdgen_moves_serial");
        ASSERT_TRUE(s->tbpCmdGen->selectPage(2));
        clearLine();
        s->pbtMH->click();
        EXPECT_EQ(lines(), Lines{"MH 0"});
    });
}

// The incremental move of the page's own values on a drive set up for the sample linear motor:
// the drive comes to rest at the target and the poll lights "In Position".
TEST_F(CmdGenTest, IncrementalMoveComesInPosition) {
    auto o = serialDrive("3.5.0");
    o.modelTime = false;  // the motor moves on the test's steps
    onSerialLine(o, {{"OPMODE", "8"}, {"MOTORTYPE", "2"}, {"MJ", "1500"}, {"MPITCH", "32"}},
                 [](sim::SerialDriveSim& l) { ASSERT_TRUE(l.drive(0).command("EN").ok()); });
    knownSerialDrive();
    open(0, [&] {
        const double start = line->drive(0).positionCounts();
        clearLine();
        s->pbtMI->click();
        ASSERT_EQ(lines(), Lines{"MI 655350 500"});
        s->pollPass();
        EXPECT_EQ(frmCmdGen::ledState(*s->imgINPOS[0]), 0);
        for (int k = 0; k < 50 && frmCmdGen::ledState(*s->imgINPOS[0]) != 1; ++k) {
            line->drive(0).advance(0.1);
            s->pollPass();
        }
        EXPECT_EQ(frmCmdGen::ledState(*s->imgINPOS[0]), 1);
        EXPECT_NEAR(line->drive(0).positionCounts() - start, 655350, 100);
        line->drive(0).advance(1.0);
        s->pollPass();
        EXPECT_EQ(frmCmdGen::ledState(*s->imgINPOS[0]), 1);
        EXPECT_EQ(frmCmdGen::ledState(*s->imgSTOPPED[0]), 1);
        EXPECT_EQ(s->lblPFB[0]->text().trimmed().toStdString(),
                  std::to_string(static_cast<long>(std::lround(line->drive(0).positionCounts()))));
    });
}

TEST_F(CmdGenTest, PresetsAreWrittenByTheirIndexedNames) {
    onLine("3.5.0", {{"OPMODE", "8"}, {"MIDIST3", "77"}});
    open(1, [&] {
        const Lines l = lines();
        EXPECT_NE(std::find(l.begin(), l.end(), "MIDISTX 15"), l.end());
        EXPECT_EQ(s->txtMIDIST[3]->text(), "77");
        clearLine();
        s->txtMIDIST[3]->setText("1000");
        s->txtMIDIST[3]->pressEnter();
        s->txtMIDIST[4]->setText("2000");
        s->txtMIDIST[4]->pressEnter();
        EXPECT_EQ(lines(), (Lines{"MIDIST3=1000", "MIDISTX 4 2000"}));
        const auto r = line->drive(0).command("MIDISTX 4");
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], "2000");
        s->txtMISPEED[9]->setText("12 34");  // mended: refused before sending
        clearLine();
        s->txtMISPEED[9]->pressEnter();
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(boxes().size(), 1u);
        grab("cmdgen_presets_serial");
    });
}

TEST_F(CmdGenTest, InputListsHomingAndThePoll) {
    onLine("3.4.0", {{"OPMODE", "8"}, {"IN2MODE", "10"}, {"HOMETYPE", "3"}});
    open(2, [&] {
        EXPECT_EQ(s->cboINMODE[0]->listCount(), 19);
        EXPECT_EQ(s->cboINMODE[1]->itemData32(s->cboINMODE[1]->listIndex()), 10);
        EXPECT_TRUE(s->optHOMETYPE(3).isChecked());
        EXPECT_TRUE(s->txtMISPEED0->isVisible());  // from 3.30
        EXPECT_FALSE(s->lblHOMESPDMax->isVisible());
        clearLine();
        s->cboINMODE[0]->setListIndex(5);
        EXPECT_EQ(lines(), Lines{"IN1MODE= 5"});
        clearLine();
        s->optHOMETYPE(2).click();
        EXPECT_EQ(lines(), Lines{"HOMETYPE= 2"});
        // The first pass of the program reads no enable state; the inputs on pass 2.
        line->drive(0).force("IN1", 1);
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"INPOS", "STOPPED", "PRD", "PFB", "HOMESTATE"}));
        EXPECT_EQ(s->lblHOMESTATE->text(), "No drive controlled homing has been initiated.");
        EXPECT_EQ(s->lblHOMESTATE->toolTip(), "HOMESTATE = 0");
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"ACTIVE", "INPOS", "STOPPED", "PRD", "PFB", "HOMESTATE"}));
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), (Lines{"INPOS", "STOPPED", "PRD", "PFB", "IN", "HOMESTATE"}));
        EXPECT_EQ(frmCmdGen::ledState(*s->imgIN[0]), 1);
        EXPECT_EQ(frmCmdGen::ledState(*s->imgIN[1]), 0);
        EXPECT_TRUE(s->lblPFB[2]->text().startsWith(' '));
        grab("cmdgen_homing_serial");
        ASSERT_TRUE(s->tbpCmdGen->selectPage(5));
        clearLine();
        s->pollPass();
        EXPECT_TRUE(lines().empty());
        clearLine();
        s->optPROFMODE(1).click();
        EXPECT_EQ(lines(), Lines{"PROFMODE=1"});
        grab("cmdgen_accel_serial");
    });
}

// A drive answering garbage: the input lists, the homing type, the LEDs and the homing state
// stay as the good reads left them, the position labels say "N/A", as after failed reads; nothing
// is sent from such a reply.
TEST_F(CmdGenTest, GarbledRepliesAreFailedReads) {
    onLine("3.4.0", {{"OPMODE", "8"}, {"IN2MODE", "10"}, {"HOMETYPE", "3"}});
    open(2, [&] {
        line->drive(0).force("IN1", 1);
        for (int pass = 0; pass < 3; ++pass) s->pollPass();
        auto shown = [&] {
            return std::vector<std::string>{
                std::to_string(s->cboINMODE[1]->itemData32(s->cboINMODE[1]->listIndex())),
                s->optHOMETYPE(3).isChecked() ? "home 3" : "home ?",
                std::to_string(frmCmdGen::ledState(*s->imgINPOS[2])),
                std::to_string(frmCmdGen::ledState(*s->imgSTOPPED[2])),
                std::to_string(frmCmdGen::ledState(*s->imgIN[0])),
                std::to_string(frmCmdGen::ledState(*s->imgIN[1])),
                s->lblHOMESTATE->text().toStdString()};
        };
        const auto good = shown();
        ASSERT_EQ(good[0], "10");
        ASSERT_EQ(good[4], "1");
        ASSERT_NE(s->lblPFB[2]->text(), "N/A");
        const char* const read[] = {"IN1MODE", "IN2MODE", "IN3MODE", "HOMETYPE", "INPOS", "STOPPED",
                                    "PRD",     "PFB",     "IN",      "HOMESTATE"};
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            ASSERT_TRUE(s->tbpCmdGen->selectPage(5));
            ASSERT_TRUE(s->tbpCmdGen->selectPage(2));
            for (int pass = 0; pass < 3; ++pass) s->pollPass();
            EXPECT_EQ(shown(), good);
            EXPECT_EQ(s->lblPRD[2]->text(), "N/A");
            EXPECT_EQ(s->lblPFB[2]->text(), "N/A");
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
    });
}

// Jog, step and torque boxes that hold no number, typed and clicked as a person does: nothing
// reaches the drive and the motor stays at rest; a box names the field and its text stays
// selected for correcting. An empty or garbled jog time used to go as 0, a jog without end.
TEST_F(CmdGenTest, MotionWithABoxThatHoldsNoNumberSendsNothingAndTheMotorStays) {
    struct Case {
        QLineEdit* frmCmdGen::*box;
        const char* typed;
        kit::PictureButton* frmCmdGen::*button;
        std::string field;
    };
    const Case jogStep[] = {
        {&frmCmdGen::txtJTime, "", &frmCmdGen::pbtJogPlus, "Jog Time"},
        {&frmCmdGen::txtJTime, "3x0", &frmCmdGen::pbtJogMinus, "Jog Time"},
        {&frmCmdGen::txtJTime, "abc", &frmCmdGen::pbtJogPlus, "Jog Time"},
        {&frmCmdGen::txtJog, "1,5", &frmCmdGen::pbtJogPlus, "Jog Speed"},
        {&frmCmdGen::txtT2, "", &frmCmdGen::pbtStep, "Time 2"},
        {&frmCmdGen::txtV1, "3x0", &frmCmdGen::pbtStep, "Speed 1"},
    };
    const Case torque[] = {
        {&frmCmdGen::txtTorque, "3x0", &frmCmdGen::pbtTorquePlus, "Magnitude"},
        {&frmCmdGen::txtTorque, "", &frmCmdGen::pbtTorqueMinus, "Magnitude"},
    };
    auto refuse = [&](const Case& c) {
        QLineEdit* box = s.get()->*c.box;
        SCOPED_TRACE(c.field + " \"" + c.typed + "\"");
        const QString before = box->text();
        std::vector<bool> latched;
        for (auto* b : {s->pbtJogPlus, s->pbtJogMinus, s->pbtJogStop, s->pbtTorquePlus, s->pbtTorqueMinus,
                        s->pbtTorqueStop})
            latched.push_back(b->latched());
        const double position = line->drive(0).positionCounts();
        type(box, c.typed);
        clearLine();
        script->reset();
        click(s.get()->*c.button);
        EXPECT_TRUE(lines().empty()) << lines()[0];
        expectRefused(box, c.field, c.typed);
        expectAtRest(position);
        std::vector<bool> after;
        for (auto* b : {s->pbtJogPlus, s->pbtJogMinus, s->pbtJogStop, s->pbtTorquePlus, s->pbtTorqueMinus,
                        s->pbtTorqueStop})
            after.push_back(b->latched());
        EXPECT_EQ(after, latched);
        type(box, before);
    };
    onStillLine("0");
    open(3, [&] {
        for (const auto& c : jogStep) refuse(c);
        // The same jog with a time that is a number runs, and the motor turns.
        type(s->txtJTime, "500");
        clearLine();
        script->reset();
        click(s->pbtJogPlus);
        EXPECT_EQ(lines(), Lines{"J 100 500"});
        EXPECT_TRUE(boxes().empty());
        line->drive(0).advance(0.2);
        EXPECT_GT(line->drive(0).velocityRpm(), 0);
    });
    onStillLine("2");
    open(4, [&] {
        for (const auto& c : torque) refuse(c);
        type(s->txtTorque, "100");
        clearLine();
        script->reset();
        click(s->pbtTorquePlus);
        EXPECT_EQ(lines(), Lines{"T 100"});
        EXPECT_TRUE(boxes().empty());
    });
}

// Enter in a jog or step box only tidies the text and its bar: a text that is no number stays
// as typed and the bar where it was.
TEST_F(CmdGenTest, EnterInAFieldLeavesATextThatIsNoNumber) {
    onLine("3.5.0", {{"OPMODE", "0"}});
    open(3, [&] {
        const struct {
            QLineEdit* box;
            kit::ScrollBar* bar;
            const char* typed;
            std::string field;
        } cases[] = {
            {s->txtJTime, s->hsbJTime, "3x0", "Jog Time"},
            {s->txtJTime, s->hsbJTime, "", "Jog Time"},
            {s->txtV2, s->hsbV2, "abc", "Speed 2"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.field + " \"" + c.typed + "\"");
            const int value = c.bar->vbValue();
            type(c.box, c.typed);
            clearLine();
            script->reset();
            QTest::keyClick(c.box, Qt::Key_Return);
            expectRefused(c.box, c.field, c.typed);
            EXPECT_EQ(c.bar->vbValue(), value);
            EXPECT_TRUE(lines().empty());
        }
        // A number is still held to its bar.
        type(s->txtV2, "-12500");
        script->reset();
        QTest::keyClick(s->txtV2, Qt::Key_Return);
        EXPECT_EQ(s->txtV2->text(), "-12000");
        EXPECT_EQ(s->hsbV2->vbValue(), -12000);
        EXPECT_TRUE(boxes().empty());
    });
}

TEST_F(CmdGenTest, OffLineAndDemoSendNothing) {
    onLine();
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        g.gOpmode = 8;
        clearLine();
        open(0, [&] {
            EXPECT_EQ(s->lblMASPEEDMax->text(), "12000");
            // Off-line the presets copy the maximum labels as the form has them.
            EXPECT_EQ(s->txtACC->text(), "399987");
            EXPECT_EQ(s->txtDEC->text(), "399987");
            s->pbtMI->click();
            s->pbtJogPlus->click();
            EXPECT_TRUE(s->pbtJogPlus->latched());
            s->pbtStep->click();
            s->optEnable(1).click();
            EXPECT_EQ(g.gAxisEnable, 1);
            s->optSysMotion(1).click();
            EXPECT_EQ(g.gSystemMotion, 1);
            s->pbtStop->click();
            s->pollPass();
            EXPECT_TRUE(s->optEnable(0).isChecked());
            ASSERT_TRUE(s->tbpCmdGen->selectPage(2));
            EXPECT_EQ(s->lblHOMESPDMax->text(), "12000");
            s->optHOMETYPE(1).click();
            s->cboINMODE[0]->setListIndex(3);
            ASSERT_TRUE(s->tbpCmdGen->selectPage(5));
            s->optPROFMODE(2).click();
            s->pbtACCDefault->click();
            grab(mode == kOffLine ? "cmdgen_offline" : "cmdgen_demo");
        });
        EXPECT_TRUE(lines().empty());
    }
}

// The jog and step pictures show what the boxes beside them command, on-line and off-line:
// a drawing (not one colour) that follows V1 and the jog time as they are typed.
TEST_F(CmdGenTest, JogAndStepPicturesFollowTheirBoxes) {
    auto image = [](QWidget* w) { return w->grab().toImage(); };
    auto colours = [](const QImage& img) {
        std::vector<QRgb> seen;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2) {
                const QRgb c = img.pixel(x, y);
                if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
                if (seen.size() > 3) return seen.size();
            }
        return seen.size();
    };
    auto check = [&] {
        for (QWidget* picture : {static_cast<QWidget*>(s->imgJog), static_cast<QWidget*>(s->imgStep)}) {
            SCOPED_TRACE(picture->objectName().toStdString());
            ASSERT_TRUE(picture->isVisible());
            // The step's picture has the room of its frame, as the jog's has.
            EXPECT_GE(picture->width(), s->fra3DStep->width() / 2);
            EXPECT_GE(picture->height(), picture->fontMetrics().height() * 5);
            EXPECT_GT(colours(image(picture)), 2u) << "a drawing, not one colour";
        }
        const QImage step = image(s->imgStep);
        type(s->txtV1, "900");
        EXPECT_NE(image(s->imgStep), step) << "V1 changed";
        // A typo leaves the picture at the last number the box held, not at 0.
        type(s->txtV1, "3");
        const QImage atThree = image(s->imgStep);
        type(s->txtV1, "3x0");
        EXPECT_EQ(image(s->imgStep), atThree) << "V1 \"3x0\" drawn as another speed";
        type(s->txtV1, "900");
        const QImage stepNow = image(s->imgStep);
        s->hsbT2->setVbValue(3000);
        EXPECT_NE(image(s->imgStep), stepNow) << "T2 moved by its bar";
        const QImage jog = image(s->imgJog);
        type(s->txtJTime, "2500");
        EXPECT_NE(image(s->imgJog), jog) << "jog time changed";
        const QImage jogNow = image(s->imgJog);
        type(s->txtJog, "4000");
        EXPECT_NE(image(s->imgJog), jogNow) << "jog speed changed";
        grab("cmdgen_pictures");
    };
    onLine("3.5.0", {{"OPMODE", "0"}});
    EXPECT_TRUE(open(3, check));
    g.gCommMode = kOffLine;
    g.gOpmode = 0;
    clearLine();
    EXPECT_TRUE(open(3, check));
    EXPECT_TRUE(lines().empty());
}

} // namespace
} // namespace tunedeck::configurator::test
