// The linear motor units calculator offscreen: its opening from the kept inputs, a person's
// typing, the units, the Summary boxes, Copy, Help and what the next opening finds.
#include "motor/frmLinCvt.h"
#include "motor/register.h"

#include "kit/tabcontrol.h"
#include "kit/uiform.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tunedeck::configurator {
namespace {

// Drives a real calculator form through its widgets and checks the texts it shows. The form takes
// its starting figures and tab from the globals and puts them back on closing, so a test sets
// those globals before it opens the form and can read them afterwards.
class LinCvtTest : public testkit::ScreenFixture {
protected:
    // The figures are pole pitch 16 mm with 2 poles per revolution, so 32 mm per revolution, and
    // the expected texts in the tests follow from them. A changed value here means reworking those
    // numbers.
    void SetUp() override {
        ScreenFixture::SetUp();
        g.gLinPolePitch = "16";
        g.gLinPolesPerRev = "2";
        g.gLinLinesPerMm = "50";
        g.gLinMultiplier = "1";
        g.gLinKe = ".85";
        g.gLinVelInPerSec = "20";
        g.gLinGs = "1";
        g.gLinActiveTab = 0;
    }
    // Events are processed after show so that visibility and focus have settled before a test
    // looks at them.
    std::unique_ptr<frmLinCvt> open() {
        auto f = std::make_unique<frmLinCvt>(ctx);
        f->load();
        f->show();
        QApplication::processEvents();
        return f;
    }
    // Selecting first makes the keys replace the old text. The keys arrive one at a time, so the
    // form also sees the partial entries, such as "0" and "0." on the way to "0.5".
    static void type(QLineEdit* box, const char* text) {
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(text));
    }
    // Saves a picture only when TUNEDECK_GRAB_DIR is set; it checks nothing, so an ordinary run is
    // unaffected.
    void grab(QWidget& w, const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                          QStringLiteral(".png"));
    }
};

TEST_F(LinCvtTest, OpensWithTheDefaultFiguresInEnglishUnits) {
    auto f = open();
    EXPECT_EQ(f->objectName(), "frmLinCvt");
    EXPECT_EQ(f->windowTitle(), "Linear Motor Units Calculator");
    // Object names must not end in an underscored number, even though members such as
    // lblmmPerRev_0_ do.
    static const QRegularExpression generated(QStringLiteral("_[0-9]+_$"));
    for (QObject* o : f->findChildren<QObject*>()) EXPECT_FALSE(generated.match(o->objectName()).hasMatch());
    ASSERT_EQ(f->tbpConvert->pageCount(), 7);
    const char* captions[] = {"Distance/Rev", "Encoder Res", "Velocity Ratio", "Back EMF", "Velocity Limits",
                              "Accel/Decel", "Summary"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f->tbpConvert->pageCaption(i), captions[i]);
    EXPECT_EQ(f->txtPolePitch->text(), "16");
    EXPECT_EQ(f->txtPolePitchin->text(), "0.63");
    EXPECT_EQ(f->lblmmPerRev_0_->text(), "32.00");
    // 50 lines/mm x 32 mm = 1600 lines per revolution; 50 x 25.4 = 1270 lines per inch; 1000 / 50
    // = 20 for the signal period.
    EXPECT_EQ(f->lblLinesPerRev->text(), "1600");
    EXPECT_EQ(f->txtLinesPerIn->text(), "1270");
    EXPECT_EQ(f->txtSigPeriod->text(), "20");
    EXPECT_EQ(f->lblmmPerSec_1_->text(), "533.44");
    EXPECT_EQ(f->lblVRInPerSec_0_->text(), "21.00");
    // With the velocity ratio at 21.00 in/sec per 1000 RPM, 0.85 x 21 = 17.85 shows as 18, and 20
    // / 21 x 1000 gives 952 RPM.
    EXPECT_EQ(f->lblVoltsPerkRPM->text(), "18");
    EXPECT_EQ(f->lblVelRevPerMin->text(), "952");
    EXPECT_EQ(f->lblRPMPerSec->text(), "18400");
    EXPECT_TRUE(f->optUnits(1).value());
    EXPECT_FALSE(f->optUnits(0).value());
    EXPECT_FALSE(f->shpUnits->isVisible());  // tab 0: no units
    // Every page as it looks.
    for (int i = 0; i < 7; ++i) {
        f->tbpConvert->selectPage(i);
        QApplication::processEvents();
        // The units choice appears from page 2, Velocity Ratio, onwards; the distance and encoder
        // pages show both units side by side.
        EXPECT_EQ(f->shpUnits->isVisible(), i >= 2) << i;
        // Hidden labels are skipped, so each page has to be selected before its texts can be
        // measured.
        for (auto* l : f->tbpConvert->page(i)->findChildren<QLabel*>())
            if (l->isVisible()) {
                EXPECT_TRUE(kit::textFits(*l)) << l->objectName().toStdString();
            }
        grab(*f, ("frmLinCvt_tab" + std::to_string(i)).c_str());
    }
    // The loop ends on the Summary page, where 18400 RPM/sec is shown in thousands as 18.
    EXPECT_EQ(f->txtRPMPerSec1000->text(), "18");
    EXPECT_EQ(f->txtVoltsPerkRPM->text(), "18");
    EXPECT_EQ(QApplication::focusWidget(), f->txtmmPerRev);
    f->optUnits(0).click();
    QApplication::processEvents();
    grab(*f, "frmLinCvt_metric");
    f->unload();
}

TEST_F(LinCvtTest, TypingRunsTheChainAndUnitsConvert) {
    auto f = open();
    // 0.5 in is 12.7 mm, rounded to 13, and the distance uses the rounded figure: 13 x 2 = 26.00.
    // The box being typed in keeps its text and is not rewritten from the 13.
    type(f->txtPolePitchin, "0.5");
    EXPECT_EQ(f->txtPolePitch->text(), "13");
    EXPECT_EQ(f->lblmmPerRev_0_->text(), "26.00");
    EXPECT_EQ(f->txtPolePitchin->text(), "0.5");
    type(f->txtPolePitch, "16");
    f->tbpConvert->selectPage(1);
    // 1000 / 40 = 25 lines/mm, and 25 x 25.4 = 635 lines per inch.
    type(f->txtSigPeriod, "40");
    EXPECT_EQ(f->txtLinesPermm->text(), "25");
    EXPECT_EQ(f->txtLinesPerIn->text(), "635");
    // 10 / 25.4 rounds to 0 lines/mm. A period cannot be derived from 0, so the earlier 40 stays.
    type(f->txtLinesPerIn, "10");
    EXPECT_EQ(f->txtLinesPermm->text(), "0");
    EXPECT_EQ(f->txtSigPeriod->text(), "40");
    EXPECT_EQ(f->lblLinesPerRev->text(), "0");
    f->tbpConvert->selectPage(3);
    // Metric figures come from the inch ones: 21.00 x 0.0254 = 0.5334, 0.85 / 0.0254 = 33.4645 and
    // 20 x 0.0254 = 0.508. The acceleration becomes 9.815 / 0.5334 x 1000 = 18401, one more than
    // in English units because of rounding.
    f->optUnits(0).click();
    EXPECT_EQ(f->lblVRInPerSec_1_->text(), "0.5334");
    EXPECT_EQ(f->txtLinearKe->text(), "33.4645");
    EXPECT_EQ(f->txtVelInPerSec->text(), "0.508");
    EXPECT_EQ(f->lblG->text(), "9.815");
    EXPECT_EQ(f->lblRPMPerSec->text(), "18401");
    EXPECT_EQ(f->lblLinearKe->text(), "m/sec");
    f->optUnits(1).click();
    EXPECT_EQ(f->txtLinearKe->text(), "0.85");
    EXPECT_EQ(f->txtVelInPerSec->text(), "20.00");
    // Zero distance: K 0, the RPM results 0.
    type(f->txtPolesPerRev, "0");
    EXPECT_EQ(f->lblVRInPerSec_0_->text(), "0.00");
    EXPECT_EQ(f->lblVelRevPerMin->text(), "0");
    EXPECT_EQ(f->lblRPMPerSec->text(), "0");
    f->unload();
}

TEST_F(LinCvtTest, CopyHelpAndSummaryKeys) {
    auto f = open();
    QApplication::clipboard()->clear();
    f->pbtCopyClip->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "32.00");
    // What Copy takes depends on the page: the distance on page 0, the RPM figure on page 4, and
    // on the Summary page the box that last had the focus.
    f->tbpConvert->selectPage(4);
    f->pbtCopyClip->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "952");
    f->tbpConvert->selectPage(6);
    QApplication::processEvents();
    f->txtVoltsPerkRPM->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f->mCopySource, 2);
    // The boxes take no typing; Enter moves on.
    QTest::keyClicks(f->txtVoltsPerkRPM, "99");
    EXPECT_EQ(f->txtVoltsPerkRPM->text(), "18");
    f->txtVoltsPerkRPM->setFocus();
    // Moving the focus to the button, as a click does, must not lose the remembered box. Copy
    // takes that box's text and then gives it the focus back.
    f->pbtCopyClip->setFocus();
    f->pbtCopyClip->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "18");
    EXPECT_EQ(QApplication::focusWidget(), f->txtVoltsPerkRPM);
    f->txtRPMPerSec1000->setFocus();
    QTest::keyClick(f->txtRPMPerSec1000, Qt::Key_Return);
    EXPECT_NE(QApplication::focusWidget(), f->txtRPMPerSec1000);
    f->pbtClipHelp->click();
    auto help = script->requestsOf<dialogs::HelpRequest>();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].command, dialogs::HelpCommand::Context);
    EXPECT_EQ(help[0].contextId, 26370u);
    f->pbtClose->click();
    EXPECT_FALSE(f->isLoaded());
}

TEST_F(LinCvtTest, ReopeningKeepsInputsAndTabInEnglishUnits) {
    {
        auto f = open();
        type(f->txtPolePitch, "20");
        f->tbpConvert->selectPage(4);
        f->optUnits(0).click();
        // Typed in metric as 1 m/sec but kept in inches: 1 / 0.0254 = 39.37. The next opening is
        // in English units again, whatever was chosen before.
        type(f->txtVelInPerSec, "1");
        f->close();  // the close box
        EXPECT_FALSE(f->isLoaded());
    }
    EXPECT_EQ(g.gLinPolePitch, "20");
    EXPECT_EQ(g.gLinVelInPerSec, "39.37");
    EXPECT_EQ(g.gLinKe, "0.85");
    EXPECT_EQ(g.gLinActiveTab, 4);
    auto f = open();
    EXPECT_EQ(f->tbpConvert->activePage(), 4);
    EXPECT_TRUE(f->shpUnits->isVisible());
    EXPECT_TRUE(f->optUnits(1).value());
    EXPECT_EQ(f->txtVelInPerSec->text(), "39.37");
    EXPECT_EQ(f->lblVelInPerSec->text(), "in/sec");
    EXPECT_EQ(f->txtPolePitchin->text(), "0.79");
    f->unload();
}

// Close reached with the mouse where a person clicks it, on every tab (nothing laid over
// the button), shown modal as the other screens open it; and with its access key.
TEST_F(LinCvtTest, CloseButtonClosesFromEveryTab) {
    motor::registerScreens(registry, ctx);
    for (int tab = 0; tab < 6; ++tab) {
        g.gLinActiveTab = static_cast<int16_t>(tab);
        bool reached = false;
        // The handler is set up before show, because the modal run does not return until the form
        // closes.
        testkit::onModal<frmLinCvt>([&](frmLinCvt* f) {
            EXPECT_EQ(f->tbpConvert->activePage(), tab);
            const QPoint centre = f->pbtClose->mapTo(f, f->pbtClose->rect().center());
            // childAt gives the topmost widget at that point, so anything covering the button is
            // found and named in the failure.
            QWidget* hit = f->childAt(centre);
            reached = hit == f->pbtClose;
            EXPECT_TRUE(reached) << "tab " << tab << ": a click on Close lands on "
                                 << (hit ? hit->objectName().toStdString() : std::string("nothing"));
            // The click goes to whatever was hit, in that widget's own coordinates, and to the
            // button itself when nothing was.
            QTest::mouseClick(hit ? hit : f->pbtClose, Qt::LeftButton, {},
                              hit ? hit->mapFrom(f, centre) : f->pbtClose->rect().center());
            if (f->isLoaded()) f->unload();  // ends the run when the click did not
        });
        registry.show(nullptr, ids::frmLinCvt, kNoPagePreset);
        EXPECT_TRUE(reached);
    }
}

TEST_F(LinCvtTest, OpenedByItsIdFromOtherScreens) {
    motor::registerScreens(registry, ctx);
    EXPECT_TRUE(registry.plugged(ids::frmLinCvt));
    g.gLinActiveTab = 2;
    testkit::onModal<frmLinCvt>([](frmLinCvt* f) {
        EXPECT_EQ(f->tbpConvert->activePage(), 2);
        f->pbtClose->click();
    });
    registry.show(nullptr, ids::frmLinCvt, kNoPagePreset);
    // Closing writes the active tab back, so the preset 2 has to survive the round trip.
    EXPECT_EQ(g.gLinActiveTab, 2);
}

} // namespace
} // namespace tunedeck::configurator
