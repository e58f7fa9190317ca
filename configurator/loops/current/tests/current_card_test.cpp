// The current loop and limits screen on a SERCOS drive behind a controller and on a VLSC
// axis: the real device API library with the controllers' command set on a simulated card in
// the test's own process. What the controller received is compared.
// Before any Qt header: the shared section's names include Qt's "slots" keyword.
#include "testkit/card_road_fixture.h"

#include "loops/frmCurrent.h"

#include "testkit/testkit.h"

#include "decimal_comma.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "inproc.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "sim/card.h"
#include "sim/controller_commands.h"
#include "vlmc32/device.h"
#include "vqapi/card_library.h"
#include "vqapi/ethernet_client.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;

class CurrentCardTest : public testkit::CardRoadFixture {
protected:
    std::unique_ptr<frmCurrent> s;

    void TearDown() override {
        s.reset();
        CardRoadFixture::TearDown();
    }
    void start(bool vlsc) {
        startAxis({.vlsc = vlsc,
                   .presets = {{"DIPEAK", "60"}, {"MICONT", "24"}, {"MIPEAK", "72"}, {"DICONT", "30"},
                               {"IMAX", "1000"}, {"ICONT", "400"}, {"ILIM", "500"}, {"ILIM2", "100"},
                               {"FOLDMODE", "1"}, {"FOLDTIME", "12"}, {"MFOLDDIS", "0"}, {"MFOLDD", "10"},
                               {"MFOLDT", "100"}, {"MFOLDR", "60"}}});
        knownDrive();
    }
    void open(int16_t page) {
        s = std::make_unique<frmCurrent>(ctx);
        s->load();
        s->presetPage(page);
        s->show();
        s->poll().stop();
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
};

TEST_F(CurrentCardTest, SercosDriveReadsItsFoldbackIdnsAndScalesCurrents) {
    start(false);
    open(0);
    for (const char* idn : {"?IDNValue(1,92,6)", "?IDNValue(1,32840,7)", "?IDNValue(1,32841,7)",
                            "?IDNValue(1,32999,7)", "?IDNValue(1,33000,7)", "?IDNValue(1,33002,7)",
                            "?IDNValue(1,33001,7)"})
        EXPECT_TRUE(sent(idn)) << idn;
    EXPECT_EQ(g.gDrivePeakCurrent, 6000);
    EXPECT_EQ(g.gMotorContCurrent, 2400);
    EXPECT_EQ(s->lblDIPeak->text(), "6.0");
    EXPECT_EQ(s->lblIMax->text(), "6.00");  // 2500 relative to MICONT is the drive peak
    EXPECT_EQ(s->txtICONT->text(), "2.40");
    EXPECT_TRUE(s->optFoldmode(1).isChecked());
    EXPECT_EQ(s->txtFOLDTIME->text(), "12");
    EXPECT_EQ(s->txtMFOLDT->text(), "100");
    EXPECT_TRUE(s->fra3DSysEnable->isVisible());
    EXPECT_FALSE(s->pbtTerminal->isVisible());
    EXPECT_FALSE(s->lblMFOLD->isVisible());  // the motor-foldback state is a serial drive's
    grab("current_limits_sercos");

    testkit::enter(s->txtICONT, "2.345");
    EXPECT_EQ(drive().number("ICONT"), 391);
    EXPECT_EQ(s->txtICONT->text(), "2.35");
    s->optFoldmode(2).click();
    EXPECT_EQ(drive().number("FOLDMODE"), 2);
    s->optMFOLDDIS(1).click();
    EXPECT_EQ(drive().number("MFOLDDIS"), 1);
    testkit::enter(s->txtFOLDTIME, "20.5");  // a whole number: halves to the even one
    EXPECT_EQ(drive().number("FOLDTIME"), 20);
    testkit::enter(s->txtMFOLDD, "5");
    EXPECT_EQ(drive().number("MFOLDD"), 5);
    EXPECT_TRUE(boxes().empty());

    transcript->clear();
    s->optSysEnable(1).click();
    EXPECT_TRUE(sent("system.enable=1"));
    s->pbtStop->click();
    // Stop goes through the drive command path: "stop", then "proceed", for this axis.
    const auto l = transcript->lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1], "stop A1");
    EXPECT_EQ(l[2], "proceed A1");
    EXPECT_EQ(g.gSystemEnable, 0);
    s->pbtExit->click();
}

TEST_F(CurrentCardTest, VlscAxisTakesNoFoldbackChoicesFromTheScreen) {
    start(true);
    open(0);
    EXPECT_TRUE(sent("?DIPEAK"));
    EXPECT_TRUE(sent("?MFOLD"));
    EXPECT_FALSE(sent("?MFOLDDIS"));
    EXPECT_FALSE(sent("?FOLDTIME"));
    EXPECT_EQ(s->lblIMax->text(), "6.00");
    EXPECT_TRUE(s->optFoldmode(1).isChecked());
    EXPECT_FALSE(s->fra3DSysEnable->isVisible());
    EXPECT_TRUE(s->pbtTerminal->isVisible());
    grab("current_limits_vlsc");

    transcript->clear();
    s->optFoldmode(2).click();
    EXPECT_TRUE(s->optFoldmode(1).isChecked());
    s->optMFOLDDIS(0).click();
    EXPECT_TRUE(s->optMFOLDDIS(1).isChecked());
    EXPECT_TRUE(transcript->lines().empty());
    EXPECT_EQ(drive().number("FOLDMODE"), 1);

    testkit::enter(s->txtMFOLDR, "30");  // the motor-foldback times go through their IDNs
    EXPECT_EQ(drive().number("MFOLDR"), 30);
    testkit::enter(s->txtILIM, "1.5");
    EXPECT_TRUE(sent("ILIM=250"));
    EXPECT_EQ(drive().number("ILIM"), 250);
    s->pbtExit->click();
}

// Foldback times typed as no number reach no IDN of a SERCOS drive (they used to be written
// as the number the text starts with, or 0): a box names the entry, the text stays for
// correcting. A number is written as ever.
TEST_F(CurrentCardTest, SercosFoldbackTimesThatAreNoNumberAreNotWritten) {
    start(false);
    open(0);
    struct Case {
        kit::ParameterBox* box;
        const char* typed;
        const char* what;
        const char* variable;
        int held;
    };
    const Case cases[] = {{s->txtFOLDTIME, "3x0", "Foldback Time", "FOLDTIME", 12},
                          {s->txtMFOLDD, "", "Delay Time", "MFOLDD", 10},
                          {s->txtMFOLDT, "abc", "Time Constant", "MFOLDT", 100},
                          {s->txtMFOLDR, "1,5", "Recovery Time", "MFOLDR", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transcript->clear();
        const size_t before = boxes().size();
        testkit::typeOver(c.box, QString::fromLatin1(c.typed));
        QTest::keyClick(c.box, Qt::Key_Return);
        EXPECT_TRUE(lines().empty()) << all();
        EXPECT_EQ(drive().number(c.variable), c.held);
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back().text, std::string(c.what) + " must be a number.");
        EXPECT_EQ(boxes().back().title, c.box->window()->windowTitle().toStdString());
        EXPECT_EQ(c.box->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(c.box->selectedText(), QString::fromLatin1(c.typed));
    }
    s->txtFOLDTIME->setFocus();
    QTest::keyClick(s->txtFOLDTIME, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s->txtFOLDTIME, QStringLiteral("15"));
    QTest::keyClick(s->txtFOLDTIME, Qt::Key_Return);
    EXPECT_EQ(drive().number("FOLDTIME"), 15);
    s->pbtExit->click();
}

// On a desktop whose locale writes a decimal comma, the screen shows what the drive holds and
// sends what is typed, as under the C locale: confirming a shown value leaves the drive as it
// was, "1.5" is 1.5 A, and "1,5" is refused like any text that is no number.
TEST_F(CurrentCardTest, ADecimalCommaDesktopReadsShowsAndSendsAsTheCLocaleDoes) {
    struct Road {
        bool vlsc;
        const char* locale;
    };
    for (const Road road : {Road{false, "de_DE.UTF-8"}, Road{true, "de_DE.UTF-8"}, Road{false, "fr_FR.UTF-8"},
                            Road{true, "fr_FR.UTF-8"}}) {
        SCOPED_TRACE(std::string(road.vlsc ? "VLSC " : "SERCOS ") + road.locale);
        start(road.vlsc);
        testing::DecimalCommaLocale comma(road.locale);
        ASSERT_TRUE(comma.active()) << road.locale << " cannot be had";
        open(0);
        EXPECT_EQ(s->txtICONT->text(), "2.40");
        EXPECT_EQ(s->txtILIM->text(), "3.00");
        EXPECT_EQ(s->txtILIM2->text(), "0.60");
        EXPECT_EQ(s->lblIMax->text(), "6.00");
        // Enter on what is shown: the drive keeps its limits.
        for (kit::ParameterBox* box : {s->txtICONT, s->txtILIM2}) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
        }
        EXPECT_EQ(drive().number("ICONT"), 400);
        EXPECT_EQ(drive().number("ILIM2"), 100);
        const auto typeAndEnter = [](QLineEdit* box, const char* text) {
            testkit::typeOver(box, QString::fromLatin1(text));
            QTest::keyClick(box, Qt::Key_Return);
        };
        typeAndEnter(s->txtICONT, "1.5");
        EXPECT_EQ(drive().number("ICONT"), 250);
        EXPECT_EQ(s->txtICONT->text(), "1.50");
        const size_t before = boxes().size();
        typeAndEnter(s->txtILIM, "1,5");
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back().text, "Limit 1 must be a number.");
        EXPECT_EQ(drive().number("ILIM"), 500);
        if (road.vlsc) {
            // The fold-back time is not the screen's to write on this axis, but a text that is
            // no number is refused as on every box.
            transcript->clear();
            typeAndEnter(s->txtFOLDTIME, "1,5");
            ASSERT_EQ(boxes().size(), before + 2);
            EXPECT_EQ(boxes().back().text, "Foldback Time must be a number.");
            EXPECT_TRUE(lines().empty()) << all();
        }
        s->pbtExit->click();
        s.reset();
        CardRoadFixture::TearDown();
        CardRoadFixture::SetUp();
    }
}

} // namespace
} // namespace tunedeck::configurator::test
