// The monitor offscreen: the rotating reads per device kind against a simulated serial drive
// on a pseudo-terminal and an in-process controller with a SERCOS drive behind it.
#include "status/frmMonitor2.h"

#include "status_fixture.h"

#include "platform/dialogs.h"
#include "status/monitor_values.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::status::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;

class MonitorScreenTest : public StatusFixture {
protected:
    MonitorScreenTest() {
        // The drive line takes part in the clock: time jumps only while the drive is idle.
        vclock.setJumpWhenIdle(true);
    }
    void serialDrive(int16_t amplifierType, int16_t family, float firmware, int16_t motorType = 0) {
        g.gMotorType = motorType;
        startSerialDrive({}, amplifierType, family, firmware);
    }
    void sercosDrive() {
        onControllerAxis(kSercosDrive);
        g.gAmplifierType = 2;
        g.gDriveFamily = 3;
    }
    Lines serialCommands() { return drive->log()->lines(); }

    void withScreen(const std::function<void(frmMonitor2&)>& act) {
        frmMonitor2 screen(ctx);
        testkit::withScreen(screen, kNoPagePreset, act);
    }
    static std::vector<std::string> shownRows(frmMonitor2& s) {
        std::vector<std::string> out;
        for (int i = 0; i < ::tunedeck::status::kMonitorRows; ++i)
            if (!s.optName(i).isHidden()) out.push_back(s.rowVariable(i));
        return out;
    }
};

using testkit::grab;

TEST_F(MonitorScreenTest, SerialDriveRotatesOneRowPlusTheSelectedRowPerCycle) {
    serialDrive(2, 3, 300);
    withScreen([&](frmMonitor2& s) {
        EXPECT_EQ(shownRows(s), (Lines{"ICMD", "I", "VCMD", "V", "VE", "VEXT", "PRD", "PFB", "PE", "PEXT", "ANIN"}));
        EXPECT_TRUE(s.fraSysEnable->isHidden());
        EXPECT_FALSE(s.pbtTerminal->isHidden());
        // ICMD selected with the drive's DIPEAK of 60.
        EXPECT_EQ(s.txtMaxBar->text(), "6.000");
        EXPECT_EQ(s.lblMinBar->text(), "-6.000");
        EXPECT_EQ(s.lblTitle3->text(), "Current Command");
        // The first cycle ran as the screen opened: row 0, the selected row, the enable state.
        const Lines opening = serialCommands();
        ASSERT_GE(opening.size(), 3u);
        EXPECT_EQ(Lines(opening.end() - 3, opening.end()), (Lines{"ICMD", "ICMD", "ACTIVE"}));
        EXPECT_EQ(s.poll().passes(), 1);
        EXPECT_EQ(s.rotatingRow(), 1);
        EXPECT_TRUE(s.optEnable(0).value());

        drive->log()->clear();
        for (int i = 0; i < 12; ++i) s.poll().pollOnce();
        Lines expected;
        for (const char* row : std::initializer_list<const char*>{"I", "VCMD", "V", "VE", "VEXT", "PRD", nullptr, "PFB", "PE", "PEXT", "ANIN", "ICMD"}) {
            if (!row) continue;  // PCMD is hidden below firmware 3.10: an idle cycle
            expected.insert(expected.end(), {row, "ICMD", "ACTIVE"});
        }
        EXPECT_EQ(serialCommands(), expected);
        EXPECT_EQ(s.rotatingRow(), 1);
        EXPECT_EQ(s.lblName[0]->text(), "0.000");

        // V selected: the velocity full scale from VMAX; a typed 5000 is within it.
        s.optName(3).click();
        const std::string vmax = *drive->drive(0).get("VMAX");
        EXPECT_EQ(s.txtMaxBar->text().toStdString(), vmax);
        s.txtMaxBar->setText("5000");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(s.txtMaxBar, &enter);
        EXPECT_EQ(s.fullScale(), 5000);
        EXPECT_EQ(s.lblMinBar->text(), "-5000");
        // The extremes start again: they show nothing until a reading passes them.
        EXPECT_EQ(s.lblMonMax->text(), "");
        EXPECT_EQ(s.lblMonMin->text(), "");
        s.poll().pollOnce();
        EXPECT_EQ(s.meterValue(), 50);  // standing still
        // The first reading, 0, passes both reset extremes (-5000 and 5000).
        EXPECT_EQ(s.lblMonPresent->text(), "0");
        EXPECT_EQ(s.lblMonMax->text(), "0");
        EXPECT_EQ(s.lblMonMin->text(), "0");
        grab(s, "frmMonitor2-serial");

        // A reply that is no number is a failed read: "N/A", and the meter stays.
        drive->drive(0).rawReply("V", "abc");
        s.poll().pollOnce();
        EXPECT_EQ(s.lblName[3]->text(), "N/A");
        EXPECT_EQ(s.meterValue(), 50);
        drive->drive(0).rawReply("V", "");
    });
}

// A drive whose every reply is no number: the present value and the extremes never show a
// number, from the screen's construction on, through the poll passes and the resets, while
// the rows say their reads failed.
TEST_F(MonitorScreenTest, PresentValueAndExtremesNeverShowANumberNobodyRead) {
    serialDrive(2, 3, 300);
    drive->drive(0).rawReply("*", "abc");
    frmMonitor2 screen(ctx);
    const std::vector<QLabel*> watched{screen.lblMonPresent, screen.lblMonMax, screen.lblMonMin};
    std::vector<std::string> seen;
    auto look = [&] {
        for (QLabel* l : watched)
            if (!l->text().isEmpty()) seen.push_back(l->objectName().toStdString() + ": " + l->text().toStdString());
    };
    look();
    testkit::withScreen(screen, kNoPagePreset, [&](frmMonitor2& s) {
        look();
        for (int i = 0; i < 4; ++i) {
            s.poll().pollOnce();
            look();
        }
        EXPECT_EQ(s.lblName[0]->text(), "N/A");
        s.pbtResetBoth->click();
        s.optName(3).click();
        s.poll().pollOnce();
        look();
        EXPECT_EQ(s.lblName[3]->text(), "N/A");
    });
    EXPECT_EQ(seen, std::vector<std::string>{});
}

TEST_F(MonitorScreenTest, FamilyOneShowsFiveRowsAndIdlesOnHiddenOnes) {
    serialDrive(2, 1, 400);
    withScreen([&](frmMonitor2& s) {
        EXPECT_EQ(shownRows(s), (Lines{"ICMD", "I", "VCMD", "V", "ANIN1"}));
        drive->log()->clear();
        for (int i = 0; i < 12; ++i) s.poll().pollOnce();
        EXPECT_EQ(serialCommands().size(), 5u * 3u);
        grab(s, "frmMonitor2-family1");
    });
}

TEST_F(MonitorScreenTest, LinearMotorShowsMillimetresPerSecond) {
    serialDrive(2, 3, 400, 2);
    withScreen([&](frmMonitor2& s) {
        for (int r = 2; r <= 5; ++r) EXPECT_EQ(s.lblUName[r]->text(), "mm/sec");
        EXPECT_EQ(s.lblUName[1]->text(), "Amps");
        EXPECT_FALSE(s.optName(7).isHidden());  // PCMD from firmware 3.10
    });
}

TEST_F(MonitorScreenTest, SercosDriveScalesVelocityByTheCycleTime) {
    sercosDrive();
    controller.idns[2] = "2000";
    controller.idns[91] = "6000";
    controller.driveVariables = {{"DIPEAK", "60"}, {"I", "0"}, {"V", "1000000"}, {"PRD", "10"},
                                 {"PFB", "20"},    {"PE", "0"}, {"PEXT", "0"},     {"ANIN", "2500"}};
    withScreen([&](frmMonitor2& s) {
        EXPECT_EQ(shownRows(s), (Lines{"I", "V", "PRD", "PFB", "PE", "PEXT", "ANIN"}));
        EXPECT_TRUE(s.pbtTerminal->isHidden());
        EXPECT_FALSE(s.fraSysEnable->isHidden());
        EXPECT_EQ(s.selectedRow(), 3);  // ICMD is hidden: Velocity Feedback instead
        EXPECT_EQ(s.txtMaxBar->text(), "6000");
        controller.variableReads.clear();
        for (int i = 0; i < 12; ++i) s.poll().pollOnce();
        EXPECT_EQ(s.lblName[3]->text(), "1788.000");
        EXPECT_EQ(s.lblName[11]->text(), "2.500");
        EXPECT_EQ(s.lblName[6]->text(), "10.000");
        // Rows 1, 3, 6, 8, 9, 10, 11 read in turn, each with V.
        Lines expected;
        for (const char* row : {"I", "V", "PRD", "PFB", "PE", "PEXT", "ANIN"}) expected.insert(expected.end(), {row, "V"});
        EXPECT_EQ(controller.variableReads, expected);
        grab(s, "frmMonitor2-sercos");
    });
}

TEST_F(MonitorScreenTest, SercosVelocityIsNotAvailableWithoutACycleTime) {
    sercosDrive();
    controller.driveVariables = {{"V", "1000000"}, {"I", "0"}};
    withScreen([&](frmMonitor2& s) {
        EXPECT_FALSE(s.velocityFactor().has_value());
        const int before = s.meterValue();
        s.poll().pollOnce();
        s.poll().pollOnce();
        EXPECT_EQ(s.lblName[3]->text(), "N/A");
        EXPECT_EQ(s.meterValue(), before);
        EXPECT_EQ(s.lblName[1]->text(), "0.000");
        // A failed read shows N/A too.
        controller.driveVariables.erase("I");
        s.poll().pollOnce();  // row 2: hidden, idle
        for (int i = 0; i < 11; ++i) s.poll().pollOnce();
        EXPECT_EQ(s.lblName[1]->text(), "N/A");
    });
}

// A SERCOS drive answering garbage to the cycle time, DIPEAK and the maximum speed: no velocity
// factor (velocity N/A), and the full scales are those of failed reads (DIPEAK 6, VMAX 15000).
TEST_F(MonitorScreenTest, GarbledCycleTimeAndFullScalesAreFailedReads) {
    for (const char* garbage : {"abc", "99999999999999999999", "2000abc"}) {
        SCOPED_TRACE(garbage);
        sercosDrive();
        controller.idns[2] = garbage;
        controller.idns[91] = garbage;
        controller.driveVariables = {{"DIPEAK", garbage}, {"V", "1000000"}, {"I", "0"}};
        withScreen([&](frmMonitor2& s) {
            EXPECT_FALSE(s.velocityFactor().has_value());
            EXPECT_EQ(s.txtMaxBar->text(), "15000");
            s.optName(1).click();
            EXPECT_EQ(s.txtMaxBar->text(), "0.600");
        });
    }
}

TEST_F(MonitorScreenTest, StopSendsKAndTheTerminalsReturnLaysTheRowsOutAgain) {
    serialDrive(2, 3, 400);
    withScreen([&](frmMonitor2& s) {
        g.gAxisEnable = 1;
        drive->log()->clear();
        s.pbtStop->click();
        ASSERT_FALSE(serialCommands().empty());
        EXPECT_EQ(serialCommands().front(), "K");
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_EQ(g.gSystemEnable, 0);

        // The user moves to a linear-motor drive in the terminal: the rows follow it.
        g.gCommMode = kOffLine;
        registry.plug(ids::frmTerminal, [&](QWidget*, int16_t) { g.gMotorType = 2; });
        s.pbtTerminal->click();
        ASSERT_FALSE(openings().empty());
        EXPECT_EQ(openings().back().screen, ids::frmTerminal.qname());
        for (int r = 2; r <= 5; ++r) EXPECT_EQ(s.lblUName[static_cast<std::size_t>(r)]->text(), "mm/sec") << r;
        EXPECT_EQ(s.lblTitle3->text(), s.optName(s.selectedRow()).text());
    });
}

TEST_F(MonitorScreenTest, OffLineSendsNothingAndHelpTellsHowToUseIt) {
    serialDrive(2, 3, 400);
    g.gCommMode = kOffLine;
    g.gAxisEnable = 1;
    withScreen([&](frmMonitor2& s) {
        for (int i = 0; i < 5; ++i) s.poll().pollOnce();
        EXPECT_TRUE(s.optEnable(1).value());
        s.optEnable(0).click();
        EXPECT_EQ(g.gAxisEnable, 0);
        s.pbtStop->click();
        script->answer(dlg::Result::OK);
        s.pbtHelp->click();
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Monitor Screen Help");
        EXPECT_EQ(boxes()[0].text.substr(0, 25), "How to use this screen:\r\r");
    });
    EXPECT_TRUE(serialCommands().empty());
}

} // namespace
} // namespace tunedeck::configurator::status::test
