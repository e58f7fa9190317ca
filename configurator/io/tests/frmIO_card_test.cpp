// The I/O screen on a SERCOS drive and a VLSC axis over the real device API library, with the
// controller on a simulated card in the test's own process: what the controller received is
// compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "io/frmIO.h"

#include "testkit/testkit.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "io/io_tables.h"
#include "kit/colors.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

class IOCardTest : public testkit::CardRoadFixture {
protected:
    struct IO : frmIO {
        using frmIO::frmIO;
        using frmIO::Form_Activate;
        using frmIO::pollPass;
    };
    std::unique_ptr<IO> s;

    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    // A controller with one axis A1: a SERCOS drive, or the axis of a VLSC controller-drive.
    void start(bool vlsc) { startAxis({.vlsc = vlsc, .axes = 4}); }
    void open(int16_t page, const std::function<void()>& whileOpen) {
        s = std::make_unique<IO>(ctx);
        testkit::showAsOpened(*s, page);
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    static std::string text(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
        if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
        return {};
    }
    static bool shown(const QWidget* w) { return !w->isHidden(); }
};

TEST_F(IOCardTest, SercosDrive) {
    start(false);
    ASSERT_EQ(g.gControllerType, kSercosDrive);
    ASSERT_EQ(drive().preset("O1MODE", "9"), "");
    ASSERT_EQ(drive().preset("O1TRIG", "-20"), "");
    ASSERT_EQ(drive().preset("O1RST", "30"), "");
    ASSERT_EQ(drive().preset("IN1MODE", "10"), "");
    drive().force("IN2", 1);
    open(-1, [&] {
        EXPECT_TRUE(shown(s->fra3DSysEnable));
        EXPECT_FALSE(shown(s->pbtTerminal));
        EXPECT_TRUE(s->tbpIO->pageHidden(2));
        EXPECT_EQ(s->tbpIO->tabsPerRow(), 3);
        EXPECT_FALSE(shown(s->fra3DANOUT));
        EXPECT_EQ(s->cboIN1MODE->listCount(), 7);
        EXPECT_EQ(s->cboIN1MODE->itemData32(s->cboIN1MODE->listIndex()), 10);
        // The output function is the drive variable; the levels are IDNs 32916 and 32917.
        EXPECT_EQ(s->cboO1MODE->itemData32(s->cboO1MODE->listIndex()), 9);
        EXPECT_EQ(text(s->txtO1TRIG), "-20");
        EXPECT_EQ(text(s->txtO1RST), "30");
        EXPECT_TRUE(sentPart("?IDNValue(1,32916,7)"));
        EXPECT_TRUE(sentPart("?IDNValue(1,32917,7)"));

        transcript->clear();
        s->pollPass();
        EXPECT_EQ(text(s->lblIN1), "OFF");
        EXPECT_EQ(kit::backColor(*s->lblIN1), io::kYellow);
        EXPECT_EQ(text(s->lblIN2), "On");
        EXPECT_FALSE(s->chkINVDIN(1).isVisibleTo(s.get()));
        grab("io_drive_sercos");

        // A new output function and a trigger level go to the drive; a text that is no whole
        // number sends nothing and stays grey.
        transcript->clear();
        s->cboO1MODE->selectByData(3);
        EXPECT_EQ(drive().number("O1MODE"), 3);
        s->txtO1TRIG->setText("1234");
        s->txtO1TRIG->pressEnter();
        EXPECT_EQ(drive().number("O1TRIG"), 1234);
        EXPECT_FALSE(s->txtO1TRIG->isChanged());
        // A hexadecimal or an infinite level is no number a person types for a level either.
        for (const char* typed : {"abc", "0x10", "inf", "30x"}) {
            SCOPED_TRACE(typed);
            transcript->clear();
            const size_t shown = boxes().size();
            s->txtO1RST->setText(typed);
            s->txtO1RST->pressEnter();
            EXPECT_TRUE(lines().empty()) << all();
            EXPECT_TRUE(s->txtO1RST->isChanged());
            ASSERT_EQ(boxes().size(), shown + 1);
            EXPECT_EQ(boxes().back().text, "The level must be a whole number between -2147483648 and 2147483647.");
        }
        EXPECT_EQ(drive().number("O1RST"), 30);

        // System enable goes to the controller; Stop stops and proceeds the axis.
        transcript->clear();
        s->optSysEnable(0).click();
        s->pbtStop->click();
        EXPECT_TRUE(sentPart("system.enable=0"));
        EXPECT_TRUE(sentPart("stop A1"));
        EXPECT_TRUE(sentPart("proceed A1"));

        // Relay: the SERCOS status screen on its relay page.
        s->pbtConfigRELAY->click();
        EXPECT_EQ(openings().back(), (testkit::Opening{"frmSercosStatus", 3}));
    });
    // Direction: bit 0 of IDN 55.
    int16_t err = 0;
    CommLibrary::SetIDNValue(int32_t{55}, int16_t{7}, int32_t{5}, err, int16_t{0});
    ASSERT_EQ(err, 0);
    open(3, [&] {
        EXPECT_TRUE(s->optDIR(1).value());
        EXPECT_EQ(s->optDIR(1).toolTip(), "Set Direction=1");
        EXPECT_EQ(text(s->lblDecStopMax), "32767000");
        EXPECT_FALSE(shown(s->fraPemax));
        s->optDIR(0).click();
        EXPECT_TRUE(sentPart("IDN=55 Value=4") || sentPart("idn=55 value=4")) << ::testing::PrintToString(lines());
        grab("io_limits_sercos");
    });
}

// The stopping deceleration typed on a SERCOS drive, sent with Enter: "3x0" and an empty box
// give a box and write nothing (not 3000 or 0); 5 is written scaled as before.
TEST_F(IOCardTest, SercosDecstopTakesOnlyANumber) {
    start(false);
    ASSERT_EQ(drive().preset("DECSTOP", "7000"), "");
    open(3, [&] {
        QLineEdit* box = s->txtDECSTOP;
        ASSERT_TRUE(box->isVisible());
        for (const char* typed : {"3x0", ""}) {
            SCOPED_TRACE(testing::Message() << '"' << typed << '"');
            testkit::typeOver(box, QString::fromLatin1(typed));
            transcript->clear();
            const size_t shown = boxes().size();
            QTest::keyClick(box, Qt::Key_Return);
            EXPECT_FALSE(sentPart("Name=DECSTOP")) << all();
            EXPECT_EQ(boxes().size(), shown + 1);
            EXPECT_EQ(drive().number("DECSTOP"), 7000);
        }
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QStringLiteral("5"));
        transcript->clear();
        const size_t shown = boxes().size();
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(sent("WriteDriveVariable Axis=A1 Name=DECSTOP Value=5000")) << all();
        EXPECT_EQ(boxes().size(), shown);
        EXPECT_EQ(drive().number("DECSTOP"), 5);
    });
}

TEST_F(IOCardTest, VlscAxis) {
    start(true);
    ASSERT_EQ(g.gControllerType, kVlscAxis);
    ASSERT_EQ(drive().preset("ANIN1", "1500"), "");
    ASSERT_EQ(drive().preset("ANIN2", "-250"), "");
    ASSERT_EQ(drive().preset("PEMAX", "4000"), "");
    ASSERT_EQ(drive().preset("DIRECTION", "-1"), "");
    drive().force("IN3", 1);
    open(-1, [&] {
        EXPECT_TRUE(shown(s->fraJ10));
        EXPECT_TRUE(shown(s->fraJ8));
        EXPECT_FALSE(s->cboO1MODE->isEnabled());
        EXPECT_TRUE(shown(s->fra3DOutput));
        EXPECT_FALSE(shown(s->fraVelBuffers));
        EXPECT_EQ(text(s->lblAnin1p), "ANALOG IN1+");
        EXPECT_EQ(s->cboIN1MODE->listCount(), 4);
        transcript->clear();
        s->pollPass();
        for (const char* q : {"?IN1", "?IN2", "?IN3", "?O1", "?RELAY", "?REMOTE", "?anin1", "?anin2", "?sys.din.1"})
            EXPECT_TRUE(sentPart(q)) << q;
        EXPECT_EQ(text(s->lblIN3), "On");
        EXPECT_EQ(text(s->lblANIN), "1.500 V");
        EXPECT_EQ(text(s->lblAnin2), "-0.250 V");
        EXPECT_EQ(text(s->lblJ8sys), "On");
        grab("io_drive_vlsc");
    });
    open(3, [&] {
        EXPECT_TRUE(s->optDIR(0).value());
        EXPECT_TRUE(shown(s->fraPemax));
        EXPECT_EQ(text(s->txtPemax), "4000");
        transcript->clear();
        s->optDIR(1).click();
        EXPECT_TRUE(sentPart("DIRECTION=1"));
        EXPECT_EQ(drive().number("DIRECTION"), 1);
        grab("io_limits_vlsc");
        s->pbtConfigRELAY->click();
        EXPECT_EQ(openings().back(), (testkit::Opening{"frmVLSCSercosStatus", 1}));
    });
}

// On a VLSC axis the analog input's button shows only in the mode that takes the analog input
// (6), once the axis's mode is read; in mode 0 it is hidden from the screen's first showing
// on, before any read, and stays hidden as the pages are clicked through. Hidden, it keeps
// its place empty: the connector picture it is part of asks for the room it asks for in mode
// 6, and the button's place and the controls below it are where they are there, before the
// reads and after them.
TEST_F(IOCardTest, VlscAnalogInputButtonShowsOnlyInMode6AndKeepsItsRoom) {
    start(true);
    struct Seen {
        QSize room;
        QRect button;
        QPoint relay, remote;
        bool operator==(const Seen&) const = default;
    };
    auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
    auto layoutOf = [&](Seen& seen) {
        settle();
        seen.room = s->pbtConfigANIN->parentWidget()->sizeHint();
        seen.button = s->pbtConfigANIN->geometry();
        QWidget* picture = s->pbtConfigANIN->parentWidget();
        seen.relay = s->pbtConfigRELAY->mapTo(picture, QPoint(0, 0));
        seen.remote = s->lblREMOTE->mapTo(picture, QPoint(0, 0));
    };
    std::map<int, Seen> byMode;
    for (int mode : {6, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(drive().preset("OPMODE", std::to_string(mode)), "");
        s = std::make_unique<IO>(ctx);
        // Shown as an opener shows it, before its activation reads anything.
        s->load();
        ASSERT_TRUE(s->isLoaded());
        s->show();
        Seen first, read, again;
        layoutOf(first);
        const bool shownFirst = !s->pbtConfigANIN->isHidden();
        s->Form_Activate();
        s->poll().stop();
        EXPECT_TRUE(sentPart("?opmode")) << all();
        layoutOf(read);
        const bool shownRead = !s->pbtConfigANIN->isHidden();
        // Another page and back, each by a click on its tab.
        QTest::mouseClick(s->tbpIO->tabButton(3), Qt::LeftButton);
        EXPECT_EQ(s->tbpIO->activePage(), 3);
        QTest::mouseClick(s->tbpIO->tabButton(0), Qt::LeftButton);
        EXPECT_EQ(s->tbpIO->activePage(), 0);
        layoutOf(again);
        EXPECT_FALSE(shownFirst);
        EXPECT_EQ(shownRead, mode == 6);
        EXPECT_EQ(!s->pbtConfigANIN->isHidden(), mode == 6);
        EXPECT_EQ(s->pbtConfigANIN->isVisible(), mode == 6);
        EXPECT_EQ(first, read);
        EXPECT_EQ(read, again);
        byMode[mode] = again;
        QTest::mouseClick(s->pbtExit, Qt::LeftButton);
        EXPECT_FALSE(s->isLoaded());
        s.reset();
    }
    EXPECT_EQ(byMode[0], byMode[6]);
}

} // namespace
} // namespace tunedeck::configurator::test
