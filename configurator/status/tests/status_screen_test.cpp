// The serial drive status screen offscreen against a simulated drive on a pseudo-terminal.
// The drive's list of command lines is the transcript the tests compare.
#include "status/frmStatus.h"
#include "testkit/testkit.h"

#include "status_fixture.h"

#include "kit/colors.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "status/drive_status.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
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

class StatusScreenTest : public StatusFixture {
protected:
    StatusScreenTest() {
        // The drive line takes part in the clock: time jumps only while the drive is idle.
        vclock.setJumpWhenIdle(true);
    }
    void SetUp() override {
        ScreenFixture::SetUp();
        ctx.shell.openScreen = [this](QWidget*, ScreenId id, int16_t page) { return registry.show(nullptr, id, page); };
        registry.setFallback([](QWidget*, const QString&, int16_t) {});
    }

    // A serial drive on COM4, on-line, identified as the screen's opener leaves it.
    void startDrive(sim::DriveConfig cfg = {}, int16_t amplifierType = 2, int16_t family = 3, float firmware = 350) {
        sim::SerialDriveSim::Options o;
        o.drives = {sim::SerialDriveSetup{cfg, {}, 0}};
        startSerialDrive(o, amplifierType, family, firmware);
    }
    sim::DriveModel& model() { return drive->drive(0); }
    // Every command line the line carried, refused ones included.
    Lines commands() { return drive ? drive->log()->lines() : Lines{}; }
    void clearCommands() { drive->log()->clear(); }

    // Opens the screen (page preset or none), runs `act` once it is up with its first page
    // refreshed, then closes it. The poll loop only runs when a test runs a pass.
    void withScreen(int16_t page, const std::function<void(frmStatus&)>& act) {
        frmStatus screen(ctx);
        testkit::withScreen(screen, page, act);
    }
    static int count(const Lines& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static void press(QLineEdit& box, Qt::Key key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&box, &down);
    }
};

using testkit::grab;

TEST_F(StatusScreenTest, DriveStatusPageReadsItsEightQueriesInOrderAndDecodes) {
    startDrive();
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageDriveStatus);
        const Lines eight = {"ACTIVE", "READY", "DRIVEOK", "REMOTE", "DIPEN", "SWEN", "STATUS", "STATUS2"};
        // The page first, then the poll loop's first cycle reads the enable state at once.
        Lines opening = eight;
        opening.push_back("ACTIVE");
        EXPECT_EQ(commands(), opening);
        EXPECT_EQ(s.poll().passes(), 1);
        clearCommands();
        s.pbtUpdate(0).click();
        EXPECT_EQ(commands(), eight);
        const std::string status = model().execute("STATUS");
        const Lines list = s.statusLines();
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(list[0], "");
        EXPECT_EQ(list[1], " STATUS = (" + status + ")");
        EXPECT_EQ(list[2].rfind(" STATUS2 = (", 0), 0u);
        EXPECT_EQ(count(list, "  ** ENABLE STATUS **"), 1);
        // The drive is not software-enabled: its lamp is dark, the item listed.
        EXPECT_EQ(s.lblSWEN->text(), "OFF");
        EXPECT_EQ(kit::backColor(*s.lblSWEN), kit::kYellow);
        EXPECT_EQ(s.lblDriveOK->text(), "On");
        EXPECT_EQ(count(list, "    o No Software Enable"), 1);
        grab(s, "frmStatus-page0");
    });
}

// A drive answering garbage: each lamp keeps its state, as after a failed read; none turns
// "OFF" from a reply that is no number.
TEST_F(StatusScreenTest, GarbledLampRepliesAreFailedReads) {
    startDrive();
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        ASSERT_EQ(s.lblDriveOK->text(), "On");
        ASSERT_EQ(s.lblSWEN->text(), "OFF");
        for (const char* garbage : {"abc", "99999999999999999999"}) {
            model().rawReply("*", garbage);
            s.pbtUpdate(0).click();
            EXPECT_EQ(s.lblDriveOK->text(), "On") << garbage;
            EXPECT_EQ(kit::backColor(*s.lblDriveOK), 0xC0C0C0u) << garbage;
            EXPECT_EQ(s.lblSWEN->text(), "OFF") << garbage;
        }
        model().rawReply("*", "");
    });
}

TEST_F(StatusScreenTest, ButtonsSendTheirCommandsOnLine) {
    startDrive();
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        struct Row {
            const char* name;
            std::function<void()> click;
            Lines sent;  // the first lines the drive got (a page refresh may follow)
        } rows[] = {
            {"Test LED", [&] { s.pbtTESTLED->click(); }, {"TESTLED"}},
            {"Stop", [&] { s.pbtStop->click(); }, {"K"}},
            {"Save", [&] { s.pbtSave->click(); }, {"SAVE"}},
        };
        for (const auto& r : rows) {
            clearCommands();
            r.click();
            const Lines got = commands();
            ASSERT_GE(got.size(), r.sent.size()) << r.name;
            EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(r.sent.size())), r.sent) << r.name;
        }
        EXPECT_EQ(model().saveCount(), 1);
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_TRUE(boxes().empty());
    });
}

TEST_F(StatusScreenTest, AmplifierTypeOneHasThreePagesAndNoStatus2) {
    startDrive({}, 1);
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        EXPECT_FALSE(s.tbpStatus->pageHidden(1));
        EXPECT_TRUE(s.tbpStatus->pageHidden(3));
        EXPECT_EQ(s.tbpStatus->tabsPerRow(), 3);
        EXPECT_EQ(count(commands(), "STATUS2"), 0);
        for (const auto& line : s.statusLines()) EXPECT_EQ(line.rfind(" STATUS2", 0), std::string::npos);
    });
}

TEST_F(StatusScreenTest, FaultHistoryPresetListsInjectedFaultsAndClearsOnlyAfterOk) {
    startDrive();
    model().injectFault(sim::FaultCode::UnderVoltage);
    model().injectFault(sim::FaultCode::OverCurrent);
    withScreen(1, [&](frmStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultStatus);
        EXPECT_EQ(commands(), (Lines{"TRUN", "ERR", "FLTHIST", "ACTIVE"}));
        const Lines list = s.faultHistoryLines();
        ASSERT_EQ(list.size(), 6u);
        EXPECT_EQ(list[0].rfind("FAULT HISTORY BUFFER    ", 0), 0u);
        EXPECT_EQ(list[2], " #| Flt# |Fault Message and Time of Fault");
        EXPECT_EQ(list[4].rfind("01|     5|Under Voltage", 0), 0u) << list[4];
        EXPECT_EQ(list[5].rfind("02|    12|Over Current", 0), 0u) << list[5];
        EXPECT_EQ(s.lblErr->text(), "12 Over Current");
        grab(s, "frmStatus-page1");

        // Cancel: nothing is sent.
        clearCommands();
        script->answer(dlg::Result::Cancel);
        s.pbtClear->click();
        EXPECT_TRUE(commands().empty());
        // OK: FLTCLR, then the page again.
        script->answer(dlg::Result::OK);
        s.pbtClear->click();
        EXPECT_EQ(commands(), (Lines{"FLTCLR", "TRUN", "ERR", "FLTHIST"}));
        EXPECT_EQ(s.faultHistoryLines().size(), 4u);
        EXPECT_TRUE(model().faultHistory().empty());
        ASSERT_EQ(boxes().size(), 2u);
        EXPECT_EQ(boxes()[0].text, "Are you sure you want to clear the Fault History Buffer?");
        EXPECT_EQ(boxes()[0].title, "Fault History");

        // Print: three empty lines, then the listing indented by five blanks.
        script->answer(dlg::Result::OK);
        s.pbtPrint->click();
        ASSERT_EQ(printed.size(), 1u);
        ASSERT_EQ(printed[0].size(), 7u);
        EXPECT_EQ(printed[0][3], "     " + s.faultHistoryLines()[0]);
    });
}

TEST_F(StatusScreenTest, RelayIsPolledOnlyOnTheFaultModesPage) {
    startDrive();
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        clearCommands();
        s.poll().pollOnce();
        EXPECT_EQ(commands(), (Lines{"ACTIVE"}));
        clearCommands();
        s.tbpStatus->selectPage(frmStatus::kPageFaultModes);
        EXPECT_EQ(commands(), (Lines{"RELAYMODE", "RELAY", "ACTFAULT", "UVRECOVER", "UVMODE", "UVTIME"}));
        clearCommands();
        s.poll().pollOnce();
        EXPECT_EQ(commands(), (Lines{"ACTIVE", "RELAY"}));
        grab(s, "frmStatus-page2");
    });
}

TEST_F(StatusScreenTest, SettingsSendTheirCommandsAndRestoreOnRefusal) {
    startDrive();
    withScreen(2, [&](frmStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultModes);
        clearCommands();
        s.optRelayMode(2).click();
        s.optActFault(0).click();
        s.optUVRecover(1).click();
        s.optUVMODE(2).click();
        EXPECT_EQ(commands(), (Lines{"RELAYMODE= 2", "RELAY", "ACTFAULT 0", "UVRECOVER 1", "UVMODE= 2"}));
        EXPECT_TRUE(s.txtUVTIME->isEnabled());
        EXPECT_EQ(*model().get("RELAYMODE"), "2");

        // UVTIME 500 is out of the drive's range: refused, the drive's value comes back.
        clearCommands();
        s.txtUVTIME->setText("500");
        script->answer(dlg::Result::OK);
        press(*s.txtUVTIME, Qt::Key_Return, "\r");
        EXPECT_EQ(commands(), (Lines{"UVTIME=500", "UVTIME"}));
        EXPECT_EQ(s.txtUVTIME->text(), "1");
        EXPECT_EQ(kit::foreColor(*s.txtUVTIME), kit::kBlack);

        // A drive that refuses everything: ACTFAULT goes back to the other option unread.
        sim::SerialFaults refuse;
        refuse.errorReply = "E12 Refused";
        drive->setFaults(0, refuse);
        clearCommands();
        script->answer(dlg::Result::OK);
        s.optActFault(1).click();
        EXPECT_EQ(commands(), (Lines{"ACTFAULT 1"}));
        EXPECT_TRUE(s.optActFault(0).value());
    });
}

// A drive answering garbage to the settings' reads: every option, box and label stays as the
// last good read left it, as after a failed read; only the drive peak falls back to 1000, as it
// does when its read fails. Nothing is sent on the strength of such a reply.
TEST_F(StatusScreenTest, GarbledSettingRepliesAreFailedReads) {
    startDrive();
    model().preset("DIPEAK", "120");
    for (const char* v : {"RELAYMODE=1", "ACTFAULT=1", "UVRECOVER=1", "UVMODE=2", "UVTIME=30", "STOPMODE=1",
                          "IMAX=1000", "ISTOP=500"})
        ASSERT_EQ(model().presetAssignment(v), "") << v;
    struct Page {
        int page;
        const char* variables[5];
    } pages[] = {{frmStatus::kPageBraking, {"STOPMODE", "DIPEAK", "IMAX", "ISTOP", nullptr}},
                 {frmStatus::kPageFaultModes, {"RELAYMODE", "ACTFAULT", "UVRECOVER", "UVMODE", "UVTIME"}}};
    withScreen(frmStatus::kPageFaultModes, [&](frmStatus& s) {
        auto shown = [&] {
            return std::vector<QString>{
                s.optRelayMode(1).value() ? "relay 1" : "relay ?", s.optActFault(1).value() ? "fault 1" : "fault ?",
                s.optUVRecover(1).value() ? "recover 1" : "recover ?", s.optUVMODE(2).value() ? "uv 2" : "uv ?",
                s.txtUVTIME->text(), s.optSTOPMODE(1).value() ? "stop 1" : "stop ?", s.lblDIPEAK->text(),
                s.lblISTOPMax->text(), s.txtISTOP->text()};
        };
        s.tbpStatus->selectPage(frmStatus::kPageBraking);
        s.tbpStatus->selectPage(frmStatus::kPageFaultModes);
        const std::vector<QString> good = {"relay 1", "fault 1", "recover 1", "uv 2", "30", "stop 1", "120",
                                           "12.00", "6.00"};
        ASSERT_EQ(shown(), good);
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const Page& p : pages)
                for (const char* v : p.variables)
                    if (v) model().rawReply(v, garbage);
            for (const Page& p : pages) {
                clearCommands();
                s.tbpStatus->selectPage(p.page);
                for (const std::string& line : commands()) EXPECT_EQ(line.find('='), std::string::npos) << line;
            }
            std::vector<QString> expected = good;
            expected[6] = "1000";  // a drive peak that cannot be read
            // Boxes whose read failed show no value.
            expected[4] = expected[7] = expected[8] = "";
            EXPECT_EQ(shown(), expected);
            for (const Page& p : pages)
                for (const char* v : p.variables)
                    if (v) model().rawReply(v, "");
            s.tbpStatus->selectPage(frmStatus::kPageBraking);
            s.tbpStatus->selectPage(frmStatus::kPageFaultModes);
            ASSERT_EQ(shown(), good);
        }
    });
}

TEST_F(StatusScreenTest, BrakingCurrentDefaultAndUnconvertibleEntry) {
    startDrive();
    model().preset("DIPEAK", "120");
    withScreen(3, [&](frmStatus& s) {
        EXPECT_EQ(commands(), (Lines{"STOPMODE", "DIPEAK", "IMAX", "ISTOP", "ACTIVE"}));
        EXPECT_EQ(s.lblISTOPMax->text(), "12.00");
        EXPECT_EQ(s.txtISTOP->text(), "6.00");
        clearCommands();
        model().set("ISTOP", "100");
        s.pbtISTOPDefault->click();
        EXPECT_EQ(commands(), (Lines{"ISTOP=500"}));
        EXPECT_EQ(s.txtISTOP->text(), "6.00");
        EXPECT_EQ(*model().get("ISTOP"), "500");
        s.optSTOPMODE(2).click();
        EXPECT_EQ(commands().back(), "STOPMODE 2");
        grab(s, "frmStatus-page3");

        // DIPEAK 0: no ISTOP can express the current; nothing is sent, the user is told and
        // the drive's value is read back.
        model().preset("DIPEAK", "0");
        s.tbpStatus->selectPage(frmStatus::kPageBraking);
        clearCommands();
        script->answer(dlg::Result::OK);
        s.txtISTOP->setText("5");
        press(*s.txtISTOP, Qt::Key_Return, "\r");
        EXPECT_EQ(commands(), (Lines{"ISTOP"}));
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().title, "ISTOP");
        EXPECT_EQ(s.txtISTOP->text(), "0.00");
    });
}

// A braking current typed as no number reaches no drive ("3x0" used to go out as 3 A, "" as
// 0 A): a box names the entry, the text stays for correcting and nothing is read over it.
TEST_F(StatusScreenTest, BrakingCurrentThatIsNoNumberIsNotSent) {
    startDrive();
    model().preset("DIPEAK", "120");
    model().preset("ISTOP", "500");
    withScreen(frmStatus::kPageBraking, [&](frmStatus& s) {
        ASSERT_EQ(s.txtISTOP->text(), "6.00");
        for (const char* typed : {"3x0", "", "abc", "1,5"}) {
            SCOPED_TRACE(std::string("'") + typed + "'");
            clearCommands();
            const size_t before = boxes().size();
            testkit::typeOver(s.txtISTOP, QString::fromLatin1(typed));
            QTest::keyClick(s.txtISTOP, Qt::Key_Return);
            EXPECT_TRUE(commands().empty());
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, "Current Level must be a number.");
            EXPECT_EQ(boxes().back().title, s.windowTitle().toStdString());
            EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
            EXPECT_EQ(s.txtISTOP->text(), QString::fromLatin1(typed));
            EXPECT_EQ(s.txtISTOP->selectedText(), QString::fromLatin1(typed));
            EXPECT_EQ(kit::foreColor(*s.txtISTOP), kit::kLightGrey);
        }
        EXPECT_EQ(*model().get("ISTOP"), "500");
        // A number is sent as ever: 3 A of a 12 A peak.
        clearCommands();
        QTest::keyClicks(s.txtISTOP, QStringLiteral("3"));
        QTest::keyClick(s.txtISTOP, Qt::Key_Return);
        EXPECT_EQ(commands(), (Lines{"ISTOP=250"}));
        EXPECT_EQ(s.txtISTOP->text(), "3.00");
        EXPECT_EQ(*model().get("ISTOP"), "250");
    });
}

// An under-voltage time typed as no number, or an empty box, reaches no drive (it went out as
// "UVTIME=3x0" and "UVTIME="): a box titled with the screen's caption names the entry, the text
// stays grey and selected for correcting. A number is sent as typed.
TEST_F(StatusScreenTest, UnderVoltageTimeThatIsNoNumberIsNotSent) {
    startDrive();
    model().preset("UVMODE", "2");
    model().preset("UVTIME", "20");
    withScreen(frmStatus::kPageFaultModes, [&](frmStatus& s) {
        ASSERT_TRUE(s.txtUVTIME->isEnabled());
        for (const char* typed : {"3x0", "", "1,5"}) {
            SCOPED_TRACE(std::string("'") + typed + "'");
            clearCommands();
            const size_t before = boxes().size();
            testkit::typeOver(s.txtUVTIME, QString::fromLatin1(typed));
            QTest::keyClick(s.txtUVTIME, Qt::Key_Return);
            EXPECT_TRUE(commands().empty());
            ASSERT_EQ(boxes().size(), before + 1);
            EXPECT_EQ(boxes().back().text, "Fault Latch Delay Time must be a number.");
            EXPECT_EQ(boxes().back().title, kit::toCp1252(s.windowTitle()));
            EXPECT_EQ(s.txtUVTIME->text(), QString::fromLatin1(typed));
            EXPECT_EQ(s.txtUVTIME->selectedText(), QString::fromLatin1(typed));
            EXPECT_EQ(kit::foreColor(*s.txtUVTIME), kit::kLightGrey);
        }
        EXPECT_EQ(*model().get("UVTIME"), "20");
        clearCommands();
        QTest::keyClicks(s.txtUVTIME, QStringLiteral("5"));
        QTest::keyClick(s.txtUVTIME, Qt::Key_Return);
        EXPECT_EQ(commands(), (Lines{"UVTIME=5"}));
        EXPECT_EQ(kit::foreColor(*s.txtUVTIME), kit::kBlack);
        EXPECT_EQ(*model().get("UVTIME"), "5");
    });
}

TEST_F(StatusScreenTest, OffLineSendsNothingAndStopStillClearsBothEnables) {
    startDrive();
    g.gCommMode = kOffLine;
    g.gAxisEnable = 1;
    g.gSystemEnable = 1;
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        EXPECT_EQ(s.statusLines()[0], "             ** Off-Line Mode **");
        s.optEnable(0).click();
        EXPECT_EQ(g.gAxisEnable, 0);
        s.poll().pollOnce();
        EXPECT_TRUE(s.optEnable(0).value());
        EXPECT_EQ(count(s.statusLines(), "    o No Software Enable"), 1);
        g.gAxisEnable = 1;
        s.pbtStop->click();
        EXPECT_EQ(g.gAxisEnable, 0);
        EXPECT_EQ(g.gSystemEnable, 0);
        s.tbpStatus->selectPage(frmStatus::kPageFaultStatus);
        EXPECT_EQ(s.faultHistoryLines(), ::tunedeck::status::offlineFaultHistory(kOffLine));
        // Printing works off-line: three empty lines, then the six off-line lines indented.
        script->answer(dlg::Result::OK);
        s.pbtPrint->click();
        ASSERT_EQ(printed.size(), 1u);
        Lines expected = {"", "", ""};
        for (const auto& line : ::tunedeck::status::offlineFaultHistory(kOffLine)) expected.push_back("     " + line);
        EXPECT_EQ(printed[0], expected);
        // A printer that fails is said to have failed; Cancel prints nothing.
        printerFails = true;
        script->answer(dlg::Result::OK);
        s.pbtPrint->click();
        EXPECT_EQ(boxes().back().text, "The Fault History could not be printed.");
        printerFails = false;
        script->answer(dlg::Result::Cancel);
        s.pbtPrint->click();
        EXPECT_EQ(printed.size(), 1u);
        script->cancelPrint();
        s.pbtPSetup->click();
        ASSERT_FALSE(script->requestsOf<dlg::PrintDialogRequest>().empty());
        EXPECT_EQ(script->requestsOf<dlg::PrintDialogRequest>().back().kind, dlg::PrintDialogKind::PrintSetup);
        script->answer(dlg::Result::OK);
        s.pbtClear->click();
        s.tbpStatus->selectPage(frmStatus::kPageFaultModes);
        s.optRelayMode(1).click();
        s.tbpStatus->selectPage(frmStatus::kPageBraking);
        s.pbtTESTLED->click();
    });
    EXPECT_TRUE(commands().empty());
}

TEST_F(StatusScreenTest, FamilyOneShowsOnlyFaultModesEvenWhenFaultHistoryIsPreset) {
    startDrive({}, 2, 1);
    withScreen(1, [&](frmStatus& s) {
        EXPECT_TRUE(s.tbpStatus->pageHidden(0));
        EXPECT_TRUE(s.tbpStatus->pageHidden(1));
        EXPECT_EQ(s.tbpStatus->tabsPerRow(), 1);
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultModes);
        // The page shown is the page refreshed.
        EXPECT_EQ(commands().front(), "RELAYMODE");
        EXPECT_EQ(count(commands(), "FLTHIST"), 0);
        EXPECT_FALSE(s.optRelayMode(2).isEnabled());
        EXPECT_FALSE(s.fra3DACTFAULT->isVisible());
        grab(s, "frmStatus-family1");
    });
}

TEST_F(StatusScreenTest, FaultHistoryOfASercosAxisKeepsOnlyItsHeadLines) {
    // The main window's Fault History item opens this screen on page 1 for a SERCOS drive
    // too: the serial exchange does nothing there and the line loop ends at once.
    onControllerAxis(kSercosDrive);
    g.gAmplifierType = 2;
    g.gDriveFamily = 3;
    controller.driveVariables = {{"TRUN", "01:02 (hr:min)"}, {"ERR", "0 No Error"}};
    withScreen(1, [&](frmStatus& s) {
        EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultStatus);
        EXPECT_EQ(s.faultHistoryLines().size(), 4u);
        EXPECT_EQ(s.lblTRun->text(), "01:02 (hr:min)");
        EXPECT_EQ(s.lblErr->text(), "0 No Error");
        EXPECT_FALSE(s.fra3DSysEnable->isHidden());
        EXPECT_TRUE(s.pbtTerm->isHidden());
        script->answer(dlg::Result::OK);
        s.pbtClear->click();
        EXPECT_EQ(controller.variableWrites.front().first, "FLTCLR");
    });
}

TEST_F(StatusScreenTest, TerminalOpensByIdAndTheScreenIsRearranged) {
    startDrive();
    withScreen(kNoPagePreset, [&](frmStatus& s) {
        EXPECT_TRUE(s.pbtTerm->isVisible());
        EXPECT_FALSE(s.fra3DSysEnable->isVisible());
        s.pbtTerm->click();
        ASSERT_FALSE(openings().empty());
        EXPECT_EQ(openings().back().screen, ids::frmTerminal.qname());
    });
}

// The drive identified again after the terminal is of family 1: only "Fault Modes" stays,
// shown and refreshed, whatever the pages were before. The terminal asked the drive for its
// prompt as it opened and was closed before the answer was shown: the identification is not
// misled by it.
TEST_F(StatusScreenTest, TheTerminalsReturnRearrangesThePagesForTheDriveNow) {
    struct Case {
        const char* firmware;
        int16_t amplifierType;
        float version;
        std::vector<bool> shownBefore;
    } cases[] = {
        {"3.5.0", 2, 350, {true, true, true, true}},
        {"2.0.0", 1, 200, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        sim::DriveConfig cfg;
        cfg.firmware = c.firmware;
        startDrive(cfg, c.amplifierType, 3, c.version);
        registry.plug(ids::frmTerminal, [&](QWidget*, int16_t) {
            // The user reaches another drive there: a family-1 drive answers VER.
            sim::SerialFaults f;
            f.replies["VER"] = "Slim Servo Drive\r\nRXL Series\r\nFirmware 3.5.0\r\nSerial No. 000123";
            f.replies["VER 2"] = "3.5.0";
            drive->setFaults(0, f);
            TD3Routines::SerialOutput("\r");
            EXPECT_TRUE(testkit::eventually([&] { return g.Comm1.inBufferCount() > 0; }));
        });
        withScreen(kNoPagePreset, [&](frmStatus& s) {
            for (int p = 0; p < 4; ++p) EXPECT_EQ(!s.tbpStatus->tabButton(p)->isHidden(), c.shownBefore[p]) << p;
            EXPECT_TRUE(s.tbpStatus->page(frmStatus::kPageDriveStatus)->isVisible());
            clearCommands();
            s.pbtTerm->click();
            EXPECT_EQ(g.gDriveFamily, 1);
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(s.tbpStatus->pageHidden(p), p != frmStatus::kPageFaultModes) << p;
                EXPECT_EQ(s.tbpStatus->tabButton(p)->isHidden(), p != frmStatus::kPageFaultModes) << p;
                EXPECT_EQ(s.tbpStatus->page(p)->isVisible(), p == frmStatus::kPageFaultModes) << p;
            }
            EXPECT_EQ(s.tbpStatus->tabsPerRow(), 1);
            EXPECT_EQ(s.tbpStatus->activePage(), frmStatus::kPageFaultModes);
            const Lines after = commands();
            EXPECT_EQ(count(after, "RELAYMODE"), 1);
            EXPECT_EQ(count(after, "STATUS"), 0);
        });
        registry.plug(ids::frmTerminal, {});
        g.Comm1.setPortOpen(false);
        drive->stop();
        com.reset();
    }
}

} // namespace
} // namespace tunedeck::configurator::status::test
