// The controller axis properties screen and its jerk dialog on a SERCOS drive behind a
// controller and on a VLSC axis: the real device API library with the controllers' command
// set on a simulated card in the test's own process. What the controller received is compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "motion/axis_properties.h"
#include "motion/frmJerk.h"
#include "motion/frmVLMC.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

using Lines = std::vector<std::string>;

class VlmcCardTest : public testkit::CardRoadFixture {
protected:
    struct Vlmc : frmVLMC {
        using frmVLMC::frmVLMC;
        using frmVLMC::Form_Activate;
    };
    std::unique_ptr<Vlmc> s;

    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    void start(bool vlsc) {
        startAxis({.vlsc = vlsc});
        g.gAmplifierType = 2;
        g.gMotorType = 0;
    }
    // Values the controller starts from (not part of what the screen sent).
    void preset(std::initializer_list<const char*> commands) {
        for (const char* c : commands) ASSERT_TRUE(controller->execute(c).empty()) << c;
        transcript->clear();
    }
    // From now on the controller refuses the commands in `refused` and answers the queries in
    // `answers` with the text given; everything else it answers as usual.
    void farEnd(std::set<std::string> refused, std::map<std::string, std::string> answers = {}) {
        auto commands = controller;
        road.provider->card(0).sim.setResponder(
            [commands, refused, answers, usual = sim::card::controllerResponder(controller)](const std::string& cmd) {
                if (refused.count(cmd) || answers.count(cmd)) {
                    commands->transcript()->record(cmd);
                    sim::card::Reply r;
                    if (refused.count(cmd)) r.texts.push_back({'E', "Error 108: Invalid value"});
                    else r.texts.push_back({'D', answers.at(cmd)});
                    return r;
                }
                return usual(cmd);
            });
    }
    void open(int16_t page) {
        s = std::make_unique<Vlmc>(ctx);
        ASSERT_TRUE(testkit::showAsOpened(*s, page));
    }
    static void enter(QWidget* box, const char* text) {
        if (auto* e = qobject_cast<QLineEdit*>(box)) e->setText(QString::fromLatin1(text));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &key);
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
};

// The lines holding each of `parts`, in this order (each after the one before).
::testing::AssertionResult inOrder(const Lines& lines, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& p : parts) {
        while (at < lines.size() && lines[at].find(p) == std::string::npos) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "\"" << p << "\" missing or out of order";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

long countOf(const Lines& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

bool anyHas(const Lines& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(VlmcCardTest, SercosPageRefreshesReadTheirFields) {
    start(false);
    preset({"A1.motiontype=1", "A1.acc=2500.000000", "A1.smooth=-1", "A1.vospd=7200", "system.vord=80",
            "A1.pmaxen=1", "A1.pesettle=20", "A1.slave=1", "A1.mastersource=3.000000", "A1.pfac=0.5"});
    struct Case {
        int page;
        Lines reads;
        Lines notRead;
    };
    const Case cases[] = {
        {0, {"?system.numberaxes", "?sercos.numberaxes", "?version", "?A1.dadd", "?A1.motiontype"}, {}},
        {1,
         {"?A1.acceleration", "?A1.amax", "?A1.deceleration", "?A1.decelmax", "?A1.smooth", "A1,ACC", "A1,DEC",
          "A1,DECSTOP"},
         {"ACTFAULT", "DISSPEED", "DISTIME"}},
        {2, {"?A1.vord", "?A1.vmax", "?A1.vospd", "?system.velocityoverride", "A1,VOSPD", "IDNValue(1,91,6)"},
         {"vlim"}},
        {3, {"?A1.pmin", "?A1.pminen", "?A1.pmax", "?A1.pmaxen", "?A1.pemax", "?A1.pesettle"},
         {"timesettle"}},
        {4, {"?A1.slave", "?A1.mastersource", "?A1.gearratio"}, {}},
        {6, {"?A1.afac", "?A1.vfac", "?A1.pfac"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        open(int16_t(c.page));
        EXPECT_EQ(s->tbpAxis->activePage(), c.page);
        const Lines l = lines();
        EXPECT_TRUE(inOrder(l, c.reads));
        for (const auto& n : c.notRead) EXPECT_FALSE(anyHas(l, n)) << n;
        for (const auto& line : l) EXPECT_EQ(line.rfind('?', 0), 0u) << line;  // a refresh only reads
        grab("vlmc_card_sercos_page" + std::to_string(c.page));
        s->pbtExit->click();
        transcript->clear();
    }
    // What the reads showed, page by page.
    open(0);
    EXPECT_EQ(s->lblFirmware->text(), "Firmware= 3.20 SIM");
    EXPECT_EQ(s->lblSystemNumberAxes->text(), "1");
    EXPECT_EQ(s->txtDriveAddress->text(), "1");
    EXPECT_TRUE(s->optAxisType(1).isChecked());
    ASSERT_TRUE(s->tbpAxis->selectPage(1));
    EXPECT_EQ(s->txtAxisAccel->text(), "2500");
    EXPECT_EQ(s->txtAxisSmooth->text(), "-1");
    EXPECT_EQ(s->lblDECSTOPvalue->text().toStdString(), controller->drive("A1")->get("DECSTOP").value_or("?"));
    ASSERT_TRUE(s->tbpAxis->selectPage(2));
    EXPECT_EQ(s->txtAxisVelocityOverspeed->text(), "7200");
    EXPECT_EQ(s->txtSystemVelocityOverride->text(), "80");
    EXPECT_EQ(s->lblVOSPDvalue->text().toStdString(), controller->drive("A1")->get("VOSPD").value_or("?"));
    EXPECT_NE(s->lblVMAXvalue->text(), "0");
    ASSERT_TRUE(s->tbpAxis->selectPage(3));
    EXPECT_EQ(s->chkAxisPositionMaxEnable->value(), 1);
    EXPECT_EQ(s->chkAxisPositionMinimumEnable->value(), 0);
    EXPECT_EQ(s->txtAxisPositionErrorSettle->text(), "20");
    ASSERT_TRUE(s->tbpAxis->selectPage(4));
    EXPECT_TRUE(s->optAxisSlave(1).isChecked());
    EXPECT_EQ(s->txtAxisMasterSource->text(), "3.000000");  // as it came
    ASSERT_TRUE(s->tbpAxis->selectPage(6));
    EXPECT_EQ(s->txtAxisPositionFactor->text(), "0.5");
    // The refresh's selections sent nothing.
    for (const auto& line : lines()) EXPECT_EQ(line.find("A1.motiontype="), std::string::npos) << line;
    for (const auto& line : lines()) EXPECT_EQ(line.find("A1.slave="), std::string::npos) << line;
    EXPECT_TRUE(boxes().empty());
}

TEST_F(VlmcCardTest, AxisPropertyWritesAndReadBacks) {
    start(false);
    open(1);
    transcript->clear();
    enter(s->txtAxisAccel, "2500");
    EXPECT_TRUE(sent("A1.acc=2500"));
    EXPECT_EQ(controller->axisProperty("A1", "acceleration"), "2500");
    EXPECT_FALSE(s->txtAxisAccel->isChanged());

    // A refused write: the error box, then the silent read-back shows the controller's value.
    preset({"A1.acc=1500.000000"});
    farEnd({"A1.acc=7"});
    enter(s->txtAxisAccel, "7");
    EXPECT_TRUE(inOrder(lines(), {"A1.acc=7", "?A1.acc"}));
    EXPECT_EQ(s->txtAxisAccel->text(), "1500");
    EXPECT_FALSE(s->txtAxisAccel->isChanged());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "VELTRA MC Error");

    struct Press {
        kit::PictureButton* Vlmc::*button;
        int page;
        const char* command;
    };
    const Press presses[] = {
        {&Vlmc::pbtAxisDecelMaximumDefault, 1, "A1.dmax=1000"},
        {&Vlmc::pbtAxisVelocityOverrideDefault, 2, "A1.vord=100"},
        {&Vlmc::pbtAxisPositionMinDefault, 3, "A1.pmin=-1.7976931348623E+308"},
        {&Vlmc::pbtAxisPositionMaxDefault, 3, "A1.pmax=1.7976931348623E+308"},
        {&Vlmc::pbtAxisPositionErrorSettle, 3, "A1.pesettle=-1.7976931348623E+308"},
        {&Vlmc::pbtAxisPositionErrorMaxDefault, 3, "A1.pemax=0.000001"},
        {&Vlmc::pbtAxisAFacDefault, 6, "A1.afac=1"},
    };
    for (const auto& p : presses) {
        ASSERT_TRUE(s->tbpAxis->selectPage(p.page));
        transcript->clear();
        ((*s).*p.button)->click();
        EXPECT_EQ(lines(), Lines{p.command});
    }

    // The overspeed Default is 1.2 times the velocity maximum box's number; a typed maximum
    // that is no number gives no default: nothing is sent, the overspeed box keeps its text,
    // and the maximum box says so with its text selected.
    ASSERT_TRUE(s->tbpAxis->selectPage(2));
    auto retype = [](QLineEdit* box, const std::string& text) {
        testkit::typeOver(box, QString::fromStdString(text));
    };
    retype(s->txtAxisVelocityMaximum, "1000");
    transcript->clear();
    QTest::mouseClick(s->pbtAxisVelocityOverspeedDef, Qt::LeftButton);
    EXPECT_EQ(lines(), Lines{"A1.vospd=1200"});
    EXPECT_EQ(s->txtAxisVelocityOverspeed->text(), "1200");
    for (const char* typed : {"fast", "3x0", "", "1,5"}) {
        SCOPED_TRACE(typed);
        retype(s->txtAxisVelocityMaximum, typed);
        transcript->clear();
        const size_t shown = boxes().size();
        QTest::mouseClick(s->pbtAxisVelocityOverspeedDef, Qt::LeftButton);
        EXPECT_TRUE(lines().empty());
        ASSERT_EQ(boxes().size(), shown + 1);
        EXPECT_EQ(boxes().back().text, "VelocityMax must be a number.");
        EXPECT_EQ(boxes().back().title, "VELTRA MC Properties");
        EXPECT_EQ(boxes().back().icon, dialogs::Icon::Exclamation);
        EXPECT_EQ(s->txtAxisVelocityOverspeed->text(), "1200");
        EXPECT_EQ(s->txtAxisVelocityMaximum->selectedText().toStdString(), typed);
    }
    retype(s->txtAxisVelocityMaximum, "2500.5");
    transcript->clear();
    QTest::mouseClick(s->pbtAxisVelocityOverspeedDef, Qt::LeftButton);
    EXPECT_EQ(lines(), Lines{"A1.vospd=3000.6"});
    // The system override goes to the controller without the axis name.
    transcript->clear();
    enter(s->txtSystemVelocityOverride, "50");
    EXPECT_EQ(lines(), Lines{"system.vord=50"});
    EXPECT_EQ(controller->variable("system.velocityoverride"), "50");

    // A refused master source write shows the controller's text as it came.
    preset({"A1.mastersource=3.000000"});
    ASSERT_TRUE(s->tbpAxis->selectPage(4));
    transcript->clear();
    enter(s->txtAxisMasterSource, "enc2");
    EXPECT_TRUE(inOrder(lines(), {"A1.mastersource=enc2", "?A1.mastersource"}));
    EXPECT_EQ(s->txtAxisMasterSource->text(), "3.000000");
}

// A property box that shows a number takes only a number, typed and sent with Enter: "3x0"
// or an empty box brings the box naming the field, titled with the screen's caption, the
// text selected and grey, and nothing reaches the controller; a number goes as typed.
TEST_F(VlmcCardTest, PropertyTextThatIsNoNumberIsNotSent) {
    struct Box {
        int page;
        kit::ParameterBox* Vlmc::*box;
        const char* field;
        const char* sent;  // for "5"
    };
    for (const bool vlsc : {false, true}) {
        start(vlsc);
        const std::vector<Box> boxList =
            vlsc ? std::vector<Box>{{1, &Vlmc::txtAxisAccel, "Acceleration", "A1.acc=5"},
                                    {1, &Vlmc::txtAxisSmooth, "Smooth", "A1.smooth=5"}}
                 : std::vector<Box>{{6, &Vlmc::txtAxisPositionFactor, "PositionFactor", "A1.pfac=5"},
                                    {3, &Vlmc::txtAxisPositionLimitMax, "PositionMax", "A1.pmax=5"},
                                    {2, &Vlmc::txtSystemVelocityOverride, "System.VelocityOverride",
                                     "system.vord=5"}};
        open(boxList.front().page);
        for (const Box& b : boxList) {
            QLineEdit* box = (*s).*b.box;
            ASSERT_TRUE(s->tbpAxis->selectPage(b.page));
            for (const char* typed : {"3x0", ""}) {
                SCOPED_TRACE(testing::Message() << b.field << " \"" << typed << '"');
                testkit::typeOver(box, QString::fromLatin1(typed));
                transcript->clear();
                const size_t shown = boxes().size();
                QTest::keyClick(box, Qt::Key_Return);
                EXPECT_TRUE(lines().empty()) << all();
                ASSERT_EQ(boxes().size(), shown + 1);
                EXPECT_EQ(boxes().back().text, std::string(b.field) + " must be a number.");
                EXPECT_EQ(boxes().back().title, s->windowTitle().toStdString());
                EXPECT_EQ(boxes().back().icon, dialogs::Icon::Exclamation);
                EXPECT_EQ(box->selectedText().toStdString(), typed);
                EXPECT_TRUE(((*s).*b.box)->isChanged());
            }
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QStringLiteral("5"));
            transcript->clear();
            const size_t shown = boxes().size();
            QTest::keyClick(box, Qt::Key_Return);
            EXPECT_TRUE(sent(b.sent)) << all();
            EXPECT_EQ(boxes().size(), shown);
            EXPECT_FALSE(((*s).*b.box)->isChanged());
        }
        s->pbtExit->click();
        s.reset();
        VQDestroyDevice(axis);
        VQDestroyDevice(mc);
    }
}

TEST_F(VlmcCardTest, OptionsAndCheckBoxesWriteTheirProperties) {
    start(false);
    open(3);
    transcript->clear();
    s->chkAxisPositionMaxEnable->click();
    s->chkAxisPositionMinimumEnable->click();
    s->chkAxisPositionMinimumEnable->click();
    ASSERT_TRUE(s->tbpAxis->selectPage(4));
    transcript->clear();
    s->optAxisSlave(2).click();
    ASSERT_TRUE(s->tbpAxis->selectPage(0));
    transcript->clear();
    s->optAxisType(1).click();
    EXPECT_EQ(controller->axisProperty("A1", "pmaxen"), "1");
    EXPECT_EQ(controller->axisProperty("A1", "pminen"), "0");
    EXPECT_EQ(controller->axisProperty("A1", "slave"), "2");
    EXPECT_EQ(lines(), Lines{"A1.motiontype=1"});

    // Stop: the axis stopped and let go on; both enables shown as Disable off-line.
    transcript->clear();
    s->pbtStop->click();
    EXPECT_TRUE(inOrder(lines(), {"stop A1", "proceed A1"}));
    EXPECT_EQ(g.gAxisEnable, 0);
    EXPECT_EQ(g.gSystemEnable, 0);
    // The axis pair of a SERCOS drive writes the axis's enable on its controller.
    transcript->clear();
    s->optEnable(1).click();
    EXPECT_EQ(lines(), Lines{"A1.enable=1"});
    EXPECT_TRUE(controller->drive("A1")->active());
    // The system pair of a SERCOS drive writes the controller's enable.
    transcript->clear();
    const int other = s->optSysEnable(1).isChecked() ? 0 : 1;
    s->optSysEnable(other).click();
    EXPECT_EQ(lines(), Lines{"system.enable=" + std::to_string(other)});
}

TEST_F(VlmcCardTest, RefusedOptionAndCheckBoxWritesAreReadBack) {
    start(false);
    preset({"A1.motiontype=0", "A1.slave=1", "A1.pmaxen=0"});
    farEnd({"A1.pmaxen=1", "A1.motiontype=1", "A1.slave=2", "A1.smooth=-1"});
    open(3);
    transcript->clear();
    s->chkAxisPositionMaxEnable->click();
    // The read-back's 0 clears the box again and sends nothing further.
    EXPECT_EQ(lines(), (Lines{"A1.pmaxen=1", "?A1.pmaxen"}));
    EXPECT_EQ(s->chkAxisPositionMaxEnable->value(), 0);
    ASSERT_TRUE(s->tbpAxis->selectPage(0));
    transcript->clear();
    s->optAxisType(1).click();
    EXPECT_EQ(lines(), (Lines{"A1.motiontype=1", "?A1.motiontype"}));
    EXPECT_TRUE(s->optAxisType(0).isChecked());
    ASSERT_TRUE(s->tbpAxis->selectPage(4));
    transcript->clear();
    s->optAxisSlave(2).click();
    EXPECT_EQ(lines(), (Lines{"A1.slave=2", "?A1.slave"}));
    EXPECT_TRUE(s->optAxisSlave(1).isChecked());
    // Each refusal showed its box; the read-backs showed none.
    ASSERT_EQ(boxes().size(), 3u);
    for (const auto& b : boxes()) EXPECT_EQ(b.title, "VELTRA MC Error");
}

TEST_F(VlmcCardTest, ClockReadOnEveryTenthPassOnTheGeneralPage) {
    start(false);
    open(0);
    preset({"system.clock=3723500"});
    for (int pass = 1; pass <= 9; ++pass) s->pollPass();
    EXPECT_FALSE(anyHas(lines(), "?system.clock"));
    // Nothing read yet: no clock stands there, not even the form's sample.
    EXPECT_EQ(s->lblSystemClock->text(), "");
    EXPECT_EQ(s->lblClockEquivalent->text(), "");
    s->pollPass();
    EXPECT_EQ(countOf(lines(), "?system.clock"), 1);
    const std::string ms = s->lblSystemClock->text().toStdString();
    EXPECT_GE(std::stod(ms), 3723500.0);
    EXPECT_LT(std::stod(ms), 3723500.0 + 600000.0);
    EXPECT_EQ(s->lblClockEquivalent->text().toStdString(), motion::ClockText(ms));
    // Passes 11 to 30 read it twice more; on another page never.
    transcript->clear();
    for (int pass = 0; pass < 20; ++pass) s->pollPass();
    EXPECT_EQ(countOf(lines(), "?system.clock"), 2);
    ASSERT_TRUE(s->tbpAxis->selectPage(1));
    transcript->clear();
    for (int pass = 0; pass < 20; ++pass) s->pollPass();
    EXPECT_FALSE(anyHas(lines(), "?system.clock"));
    EXPECT_TRUE(anyHas(lines(), "enable"));  // the enable states every pass
}

TEST_F(VlmcCardTest, VlscAccelerationPageAndJerkButton) {
    start(true);
    ASSERT_EQ(controller->drive("A1")->preset("ACTFAULT", "1"), "");
    ASSERT_EQ(controller->drive("A1")->preset("MSPEED", "5000"), "");
    open(1);
    EXPECT_EQ(s->lblDISSPEEDMax->text(), "5000");
    EXPECT_TRUE(inOrder(lines(), {"?A1.acceleration", "?A1.smooth", "?ACC", "?DEC", "?ACTFAULT", "?DECSTOP",
                                  "?DISSPEED", "?DISTIME", "?DECSTOP"}));
    EXPECT_TRUE(s->optActFault(1).isChecked());
    EXPECT_FALSE(s->optActFault(1).isEnabled());
    EXPECT_EQ(s->lblDECSTOPunits->text(), "RPM/msec");
    EXPECT_FALSE(s->pbtadv->isEnabled());  // smoothing starts at 0
    grab("vlmc_card_vlsc_accel");

    transcript->clear();
    enter(s->txtAxisSmooth, "-1");
    EXPECT_EQ(lines(), Lines{"A1.smooth=-1"});
    EXPECT_TRUE(s->pbtadv->isEnabled());
    s->pbtAxisSmoothDefault->click();
    EXPECT_EQ(s->txtAxisSmooth->text(), "1");
    EXPECT_FALSE(s->pbtadv->isEnabled());

    // The active-disable boxes are drive variables.
    transcript->clear();
    s->pbtDISTIMEDefault->click();
    EXPECT_EQ(lines(), Lines{"DISTIME=100"});
    EXPECT_EQ(controller->drive("A1")->get("DISTIME"), "100");

    // A linear motor: the refresh arranges the active-disable boxes for it.
    g.gMotorType = 2;
    ASSERT_TRUE(s->tbpAxis->selectPage(0));
    ASSERT_TRUE(s->tbpAxis->selectPage(1));
    EXPECT_EQ(s->lblDECSTOPunits->text(), "mm/sec/msec");
    EXPECT_EQ(s->lblDISSPEEDunits->text(), "mm/sec");
    EXPECT_FALSE(s->pbtDECSTOPDefault->isVisible());
    EXPECT_FALSE(s->lblDISSPEEDMax->isVisible());
    EXPECT_TRUE(s->lblDecStopMax->isVisible());
    grab("vlmc_card_vlsc_accel_linear");

    // The axis pair enables the VLSC axis; its system pair is hidden and sends nothing.
    transcript->clear();
    s->optEnable(1).click();
    EXPECT_TRUE(anyHas(lines(), "enable=1"));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(VlmcCardTest, VlscOpenedOnAHiddenPageRefreshesItAllTheSame) {
    start(true);
    open(2);
    EXPECT_EQ(s->tbpAxis->activePage(), 0);
    EXPECT_TRUE(inOrder(lines(), {"?A1.vord", "?A1.vmax", "?A1.vospd", "?A1.vlim"}));
    EXPECT_EQ(s->txtVLim->text(), "6000");
}

TEST_F(VlmcCardTest, JerkDialogOnLine) {
    start(true);
    preset({"A1.jerk=5000.000000", "A1.jmax=2000"});
    frmJerk j(ctx);
    j.load();
    EXPECT_EQ(lines(), (Lines{"?A1.jerk", "?A1.jmax"}));
    EXPECT_EQ(j.txtAxisJerk->text(), "5000");
    EXPECT_EQ(j.txtAxisJerkMaximum->text(), "2000");
    transcript->clear();
    j.pbtAxisJerkDefault->click();
    j.pbtAxisJerkMaximumDefault->click();
    EXPECT_EQ(lines(), (Lines{"A1.jerk=1000", "A1.jerkmax=1000"}));
    EXPECT_EQ(controller->axisProperty("A1", "jmax"), "1000");
    // A refused write is read back under the write's name.
    preset({"A1.jerk=5000.000000"});
    farEnd({"A1.jerk=7", "A1.jerkmax=7"});
    enter(j.txtAxisJerk, "7");
    EXPECT_EQ(lines(), (Lines{"A1.jerk=7", "?A1.jerk"}));
    EXPECT_EQ(j.txtAxisJerk->text(), "5000");
    EXPECT_FALSE(j.txtAxisJerk->isChanged());
    transcript->clear();
    enter(j.txtAxisJerkMaximum, "7");
    EXPECT_EQ(lines(), (Lines{"A1.jerkmax=7", "?A1.jerkmax"}));
    EXPECT_EQ(j.txtAxisJerkMaximum->text(), "1000");
    road.answerWith(controller);
    // Text that is no number is not sent: the box names the field.
    transcript->clear();
    const size_t shown = boxes().size();
    enter(j.txtAxisJerk, "steep");
    enter(j.txtAxisJerkMaximum, "");
    EXPECT_TRUE(lines().empty()) << all();
    ASSERT_EQ(boxes().size(), shown + 2);
    EXPECT_EQ(boxes()[shown].text, "Axis.Jerk must be a number.");
    EXPECT_EQ(boxes()[shown].title, j.windowTitle().toStdString());
    EXPECT_EQ(boxes()[shown + 1].text, "Axis.JMax must be a number.");
    EXPECT_TRUE(j.txtAxisJerk->isChanged());
    j.unload();

    // A reply without a number shows 0; a failed read leaves the box as laid out.
    farEnd({"?A1.jmax"}, {{"?A1.jerk", "fast"}});
    frmJerk k(ctx);
    k.load();
    EXPECT_EQ(k.txtAxisJerk->text(), "0");
    EXPECT_EQ(k.txtAxisJerkMaximum->text(), "100000");
    k.unload();
    road.answerWith(controller);

    // From the screen's Advanced button, through the registry.
    registry.add<frmJerk>(ids::frmJerk, ctx);
    open(1);
    enter(s->txtAxisSmooth, "-1");
    transcript->clear();
    testkit::onModal<frmJerk>([](frmJerk* dialog) { dialog->unload(); });
    s->pbtadv->click();
    EXPECT_TRUE(inOrder(lines(), {"?A1.jerk", "?A1.jmax"}));
}

} // namespace
} // namespace tunedeck::configurator::test
