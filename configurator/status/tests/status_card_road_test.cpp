// The SERCOS drive and VLSC axis status screens through the real device API library, with a
// controller simulated on a card in this process over the one drive model: what the pages
// show comes from the drive's own state, and the controller's transcript is what the screens
// sent.
// Before any Qt header: its "slots" keyword would rewrite this header's loops.
#include "testkit/card_road_fixture.h"

#include "status/frmMonitor2.h"
#include "status/frmSercosStatus.h"
#include "status/frmStatus.h"
#include "status/frmVLSCSercosStatus.h"

#include "testkit/testkit.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sim/controller_commands.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::status::test {
namespace {

namespace dlg = tunedeck::dialogs;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class StatusCardRoad : public testkit::CardRoadFixture {
protected:
    StatusCardRoad() : CardRoadFixture(false) {}
    // The controller on the card, its axis A1 current and identified as an opener leaves it.
    void start(bool vlsc = false) {
        // Page 4 used to talk to the Device Explorer's controller, which no scan has set here.
        g.gLastController = 0;
        startAxis({.vlsc = vlsc, .axes = 2});
        g.gFirmwareVersion = 350;
    }
    // The lines sent from the first that begins with `from` on.
    Lines sentFrom(const std::string& from) const {
        const auto l = transcript->lines();
        auto it = std::find_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(from, 0) == 0; });
        return Lines(it, l.end());
    }
    // Only the lines that are not the poll's enable reads.
    Lines withoutPolls(const Lines& lines) const {
        Lines out;
        for (const auto& s : lines)
            if (s != "?A1.en" && s != "?system.enable" && s != "?A1.enable") out.push_back(s);
        return out;
    }

    // Opens the screen on `page`, acts once its page is filled and the poll loop runs (from
    // its own event loop), then closes it.
    template <class Screen>
    void withScreen(int16_t page, const std::function<void(Screen&)>& act) {
        Screen screen(ctx);
        testkit::withScreen(screen, page, act);
    }
};

using testkit::grab;

TEST_F(StatusCardRoad, DiagnosticPagesShowTheDrivesState) {
    start();
    // Under voltage is the drive's fault; its CW limit switch is tripped and its limits off.
    drive().injectFault(sim::FaultCode::UnderVoltage);
    drive().force("CWLIM", 1);
    drive().force("LIMDIS", 1);
    withScreen<frmSercosStatus>(0, [&](frmSercosStatus& s) {
        EXPECT_EQ(withoutPolls(transcript->lines()),
                  (Lines{"?A1.dadd", "?IDNValue(1,11,7)", "?A1.dadd", "?IDNValue(1,12,7)", "?A1.dadd",
                         "?IDNValue(1,13,7)"}));
        EXPECT_EQ(s.lblC1DBits->text(), "Value:  1000001000000000");
        for (int bit : {9, 15}) {
            EXPECT_EQ(s.lblC1D(bit).text(), "YES") << bit;
            EXPECT_EQ(kit::backColor(s.lblC1D(bit)), 0x0000FFu) << bit;
        }
        EXPECT_EQ(s.lblC1D(8).text(), "No");
        EXPECT_EQ(s.lblC1D(3).text(), "N/A");
        EXPECT_EQ(s.lblC2D(15).text(), "YES");  // the manufacturer's warnings below
        EXPECT_EQ(s.lblC3D(1).text(), "YES");   // standing still
        grab(s, "frmSercosStatus-card-page0");

        ASSERT_TRUE(s.tbpStatus->selectPage(1));
        EXPECT_EQ(s.lblMC2DBits->text(), "Value:  0000000000001101");
        for (int bit : {0, 2, 3}) EXPECT_EQ(s.lblMC2D(bit).text(), "YES") << bit;
        EXPECT_EQ(s.lblMC2D(1).text(), "No");
        EXPECT_EQ(s.lblMC1DBits->text(), "Value:  0000000000000000");
        grab(s, "frmSercosStatus-card-page1");

        // The ring runs in phase 4.
        ASSERT_TRUE(s.tbpStatus->selectPage(2));
        EXPECT_EQ(s.lblCommStatusBits->text(), "Value:  0000000000000100");
        EXPECT_EQ(s.lblCommStatus(2).text(), "YES");
        grab(s, "frmSercosStatus-card-page2");

        // Clear Faults runs the class 1 reset on the drive; the page shows it gone.
        transcript->clear();
        ASSERT_TRUE(s.tbpStatus->selectPage(0));
        s.pbtClearFaults->click();
        EXPECT_TRUE(sent("writeidnvalue drive=1 idn=99 value=3")) << all();
        EXPECT_EQ(drive().number("DRIVEOK"), 1);
        EXPECT_EQ(s.lblC1D(9).text(), "No");
        EXPECT_EQ(s.lblC1D(15).text(), "No");
    });
}

TEST_F(StatusCardRoad, FaultsHistoryPageTalksToTheAxissOwnController) {
    start();
    drive().injectFault(sim::FaultCode::OverCurrent);
    const Lines history = drive().faultHistory();
    ASSERT_EQ(history.size(), 1u);
    withScreen<frmSercosStatus>(4, [&](frmSercosStatus& s) {
        EXPECT_EQ(withoutPolls(sentFrom("?A1.dadd")),
                  (Lines{"?A1.dadd", "common shared p as long", "p=0x8000", "?istr(1,p+239,7)", "?istr(1,95,7)",
                         "?istr(1,p+240,7)"}));
        EXPECT_EQ(s.driveAddress(), "1");
        EXPECT_EQ(s.time_fault->text().toStdString(), history[0]);
        EXPECT_EQ(s.confault->text().toStdString(), *drive().get("ERR"));
        EXPECT_EQ(s.time->text().toStdString(), *drive().get("TRUN"));
        grab(s, "frmSercosStatus-card-page4");

        // Clear asks first (the fault history page's question): Cancel sends nothing.
        transcript->clear();
        script->answer(dlg::Result::Cancel);
        s.resetfaults->click();
        EXPECT_TRUE(withoutPolls(transcript->lines()).empty());
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().text, "Are you sure you want to clear the Fault History Buffer?");
        EXPECT_EQ(boxes().back().title, "Fault History");
        EXPECT_EQ(drive().faultHistory().size(), 1u);

        script->answer(dlg::Result::OK);
        s.resetfaults->click();
        EXPECT_EQ(withoutPolls(transcript->lines()),
                  (Lines{"wival drive=1 idn=p+241 value=3", "wival drive=1 idn=p+241 value=0", "?istr(1,p+239,7)"}));
        EXPECT_TRUE(drive().faultHistory().empty());
        EXPECT_EQ(s.time_fault->text(), "");

        // The other buttons read again what the drive says now.
        drive().injectFault(sim::FaultCode::FeedbackLoss);
        transcript->clear();
        s.refreshfaults->click();
        s.Controller_fault->click();
        s.refreshtime->click();
        EXPECT_EQ(withoutPolls(transcript->lines()),
                  (Lines{"?istr(1,p+239,7)", "?istr(1,95,7)", "?istr(1,p+240,7)"}));
        EXPECT_EQ(s.time_fault->text().toStdString(), drive().faultHistory().at(0));
        EXPECT_EQ(s.confault->text().toStdString(), *drive().get("ERR"));
    });
}

TEST_F(StatusCardRoad, EnableStopSaveAndFaultModesReachTheControllerAndDrive) {
    start();
    ASSERT_EQ(drive().set("RELAYMODE", "2"), "");
    withScreen<frmSercosStatus>(3, [&](frmSercosStatus& s) {
        EXPECT_TRUE(s.optRelayMode(2).value());
        s.optRelayMode(1).click();
        EXPECT_EQ(drive().number("RELAYMODE"), 1);
        grab(s, "frmSercosStatus-card-page3");

        transcript->clear();
        s.optSysEnable(0).click();
        EXPECT_EQ(withoutPolls(transcript->lines()).at(0), "system.enable=0");
        EXPECT_EQ(controller->variable("system.enable"), "0");
        s.optSysEnable(1).click();
        EXPECT_EQ(controller->variable("system.enable"), "1");
        s.optEnable(1).click();
        EXPECT_TRUE(sent("A1.enable=1")) << all();
        EXPECT_EQ(controller->axisProperty("A1", "enable"), "1");

        transcript->clear();
        s.pbtStop->click();
        const Lines stop = withoutPolls(transcript->lines());
        ASSERT_GE(stop.size(), 2u);
        EXPECT_EQ(stop[0], "stop A1");
        EXPECT_EQ(stop[1], "proceed A1");
        EXPECT_FALSE(controller->stopped("A1"));
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_EQ(g.gSystemEnable, 0);

        const int saves = drive().saveCount();
        s.pbtSave->click();
        EXPECT_TRUE(sent("writeidnvalue drive=1 idn=264 value=3")) << all();
        EXPECT_EQ(drive().saveCount(), saves + 1);

        // A poll shows the controller's enable states.
        controller->execute("system.enable=1");
        s.poll().pollOnce();
        EXPECT_TRUE(s.optSysEnable(1).value());
    });
}

TEST_F(StatusCardRoad, OffLineAndDemoSendNothing) {
    start();
    for (int16_t mode : {kOffLine, kDemo}) {
        g.gCommMode = mode;
        transcript->clear();
        withScreen<frmSercosStatus>(4, [&](frmSercosStatus& s) {
            script->answer(dlg::Result::OK);
            s.resetfaults->click();
            s.refreshfaults->click();
            s.Controller_fault->click();
            s.refreshtime->click();
            s.tbpStatus->selectPage(0);
            s.pbtClearFaults->click();
            s.optSysEnable(1).click();
            s.pbtStop->click();
            s.poll().pollOnce();
        });
        withScreen<frmVLSCSercosStatus>(kNoPagePreset, [&](frmVLSCSercosStatus& s) {
            s.pbtClearFaults->click();
            s.pbtStop->click();
        });
        EXPECT_EQ(transcript->lines(), Lines{}) << mode;
    }
}

TEST_F(StatusCardRoad, VlscErrorHistoryIsTheDrivesAndClears) {
    start(true);
    drive().injectFault(sim::FaultCode::OverVoltage);
    drive().injectFault(sim::FaultCode::MotorOverTemperature);
    const Lines history = drive().faultHistory();
    ASSERT_EQ(history.size(), 2u);
    withScreen<frmVLSCSercosStatus>(kNoPagePreset, [&](frmVLSCSercosStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmVLSCSercosStatus::kPageErrorHistory);
        EXPECT_TRUE(sent("?ErrorHistory")) << all();
        const QString shown = s.txtErrorHistory->toPlainText();
        for (const auto& line : history) EXPECT_TRUE(shown.contains(QString::fromStdString(line))) << line;
        grab(s, "frmVLSCSercosStatus-card-page0");

        transcript->clear();
        s.pbtClearFaults->click();
        EXPECT_EQ(withoutPolls(transcript->lines()), (Lines{"ErrorHistoryClear", "?ErrorHistory"}));
        EXPECT_TRUE(drive().faultHistory().empty());
        EXPECT_TRUE(s.txtErrorHistory->toPlainText().isEmpty());
    });
}

// The monitor's reads of one poll cycle after another: one row in turn (hidden rows cost an
// idle cycle) and the selected row every cycle, as `read` names them on the road.
Lines monitorReads(const Lines& sent, const std::function<std::string(const std::string&)>& name) {
    Lines out;
    for (const auto& line : sent)
        if (const std::string n = name(line); !n.empty()) out.push_back(n);
    return out;
}

Lines expectedMonitorReads(frmMonitor2& s, int cycles) {
    Lines out;
    for (int r = 0; r < cycles; ++r)
        if (!s.optName(r).isHidden()) out.insert(out.end(), {s.rowVariable(r), s.rowVariable(s.selectedRow())});
    return out;
}

TEST_F(StatusCardRoad, MonitorOnASercosDriveScalesByTheRingsCycleTime) {
    start();
    ASSERT_EQ(drive().preset("VMAX", "4500"), "");
    withScreen<frmMonitor2>(kNoPagePreset, [&](frmMonitor2& s) {
        // The cycle time (IDN 2, 1000 us here) and the velocity limit (IDN 91 element 6).
        EXPECT_TRUE(sent("?IDNString(1,2,7)")) << all();
        EXPECT_TRUE(sent("?IDNValue(1,91,6)")) << all();
        ASSERT_TRUE(s.velocityFactor().has_value());
        EXPECT_FLOAT_EQ(*s.velocityFactor(), static_cast<float>(60000000.0 / (1000.0 * 256 * 65536)));
        EXPECT_EQ(s.selectedRow(), 3);
        EXPECT_EQ(s.lblMax[3]->text().toStdString(), *drive().get("VMAX"));
        EXPECT_EQ(s.txtMaxBar->text().toStdString(), *drive().get("VMAX"));
        transcript->clear();
        for (int i = 0; i < 12; ++i) s.poll().pollOnce();
        const Lines reads = monitorReads(transcript->lines(), [](const std::string& line) {
            const std::string head = "?DriveVariable(A1,";
            if (line.rfind(head, 0) != 0) return std::string();
            return line.substr(head.size(), line.size() - head.size() - 1);
        });
        EXPECT_EQ(reads, expectedMonitorReads(s, 12));
        EXPECT_EQ(s.lblName[3]->text(), "0.000");  // standing still
        grab(s, "frmMonitor2-card-sercos");
    });
}

TEST_F(StatusCardRoad, MonitorOnAVlscAxisReadsItsDrivesOwnNames) {
    start(true);
    withScreen<frmMonitor2>(kNoPagePreset, [&](frmMonitor2& s) {
        EXPECT_EQ(s.rowVariable(3), "VFB");
        EXPECT_FALSE(s.optName(12).isHidden());  // the second analog input
        EXPECT_EQ(s.velocityFactor(), 1.0f);
        transcript->clear();
        for (int i = 0; i < 13; ++i) s.poll().pollOnce();
        std::vector<std::string> names;
        for (int r = 0; r < 13; ++r) names.push_back(s.rowVariable(r));
        const Lines reads = monitorReads(transcript->lines(), [&](const std::string& line) {
            if (line.empty() || line[0] != '?') return std::string();
            const std::string n = line.substr(1);
            return std::find(names.begin(), names.end(), n) != names.end() ? n : std::string();
        });
        EXPECT_EQ(reads, expectedMonitorReads(s, 13));
        for (int r = 0; r < 13; ++r)
            if (!s.optName(r).isHidden()) EXPECT_NE(s.lblName[static_cast<std::size_t>(r)]->text(), "N/A") << r;
        grab(s, "frmMonitor2-card-vlsc");
    });
}

TEST_F(StatusCardRoad, FaultHistoryItemOnASercosAxisOpensTheSerialScreen) {
    // The main window's Fault History item opens the serial screen on page 1 for a SERCOS
    // drive too: TRUN and ERR come through the controller, the serial FLTHIST exchange does
    // nothing there and the listing keeps its head lines.
    start();
    g.gAmplifierType = 2;
    g.gDriveFamily = 3;
    drive().injectFault(sim::FaultCode::FeedbackLoss);
    withScreen<frmStatus>(frmStatus::kPageFaultStatus, [&](frmStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultStatus);
        EXPECT_EQ(s.lblTRun->text().toStdString(), *drive().get("TRUN"));
        EXPECT_EQ(s.lblErr->text().toStdString(), *drive().get("ERR"));
        EXPECT_EQ(s.faultHistoryLines().size(), 4u);
        EXPECT_FALSE(s.fra3DSysEnable->isHidden());
        grab(s, "frmStatus-card-sercos-page1");

        // The system enable goes to the axis's controller as it stands.
        transcript->clear();
        s.optSysEnable(0).click();
        EXPECT_EQ(withoutPolls(transcript->lines()).at(0), "system.enable=0");
        EXPECT_EQ(controller->variable("system.enable"), "0");

        // Clear after OK empties the drive's history.
        script->answer(dlg::Result::OK);
        s.pbtClear->click();
        EXPECT_TRUE(drive().faultHistory().empty());
    });
}

} // namespace
} // namespace tunedeck::configurator::status::test
