/*
 * Runs the About form, the wait box and the network question as real Qt widgets and checks their
 * texts, visibility, timing and the globals they leave behind. frmAbout takes its branding when
 * built and applies it on load; gSuppressEvents decides whether it acts as a splash that unloads
 * itself or as a box with a button. Tests of modal forms queue a timer shot first to press the
 * button, then read the results once the call returns.
 */
#include "kit/guards.h"
#include "kit/pointer.h"
#include "screens/frmAbout.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace tunedeck::configurator::testing {
namespace {

class AboutTest : public ScreensTest {
protected:
    // Writes a real 8 by 8 PNG into the fixture's temporary folder, so that a logo path given to
    // the form can be loaded. The returned path is good only while the fixture lives.
    std::string picture(const char* name) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        QString path = dir.filePath(name);
        img.save(path, "PNG");
        return path.toStdString();
    }
    // Removes its folder and the pictures in it when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(AboutTest, MakerBrandingShowsCompanyLineInFrame) {
    AboutBranding b;
    b.companyName = "Vantorq";
    // The letter goes straight before the version number: "X" gives "X4.5.2", and an empty letter
    // gives "4.5.2". Loading the form also stores the result in gVersionText.
    b.companyLetter = "X";
    b.companyLine = "Vantorq Motion Systems";
    frmAbout f(b);
    f.load();
    EXPECT_EQ(f.windowTitle(), "About TUNEDECK");
    EXPECT_EQ(f.lblVersion->text(), "Version X4.5.2");
    EXPECT_EQ(globals().gVersionText, "X4.5.2");
    EXPECT_EQ(f.lblDate->text(), "July 29, 2004");
    // Both company labels receive the same line, and the branding decides which one is shown: the
    // first for this company name, the second for a private label.
    EXPECT_TRUE(f.lblCompany[0]->isVisibleTo(&f));
    EXPECT_FALSE(f.lblCompany[1]->isVisibleTo(&f));
    EXPECT_EQ(f.lblCompany[0]->text(), "Vantorq Motion Systems");
    EXPECT_EQ(f.lblCompany[1]->text(), "Vantorq Motion Systems");
    EXPECT_TRUE(f.imgTuneDeck->isVisibleTo(&f));
    EXPECT_TRUE(f.imgVQTG->isVisibleTo(&f));
    EXPECT_FALSE(f.imgTDGeneric->isVisibleTo(&f));
    EXPECT_FALSE(f.pbtAbout->isVisibleTo(&f));
}

TEST_F(AboutTest, PrivateLabelShowsItsLogosAndLineUnderPicture) {
    AboutBranding b;
    b.companyName = "Acme Drives";
    b.companyLetter = "";
    b.aboutLogo = picture("product.png");
    b.companyAboutLogo = picture("company.png");
    b.companyLine = "Acme Drives Inc.";
    frmAbout f(b);
    f.load();
    EXPECT_EQ(f.lblVersion->text(), "Version 4.5.2");
    EXPECT_FALSE(f.lblCompany[0]->isVisibleTo(&f));
    EXPECT_TRUE(f.lblCompany[1]->isVisibleTo(&f));
    EXPECT_EQ(f.lblCompany[1]->text(), "Acme Drives Inc.");
    EXPECT_TRUE(f.imgTuneDeck->isVisibleTo(&f));
    EXPECT_TRUE(f.imgVQTG->isVisibleTo(&f));
    EXPECT_FALSE(f.imgTDGeneric->isVisibleTo(&f));
    // Visibility alone would not prove that the file was read, so the pixmap is checked as well.
    EXPECT_FALSE(f.imgTuneDeck->pixmap().isNull());
}

TEST_F(AboutTest, PrivateLabelMissingProductLogoShowsGenericOnly) {
    AboutBranding b;
    b.companyName = "Acme Drives";
    // A product logo that cannot be loaded hides both logo images, even when the company logo is
    // good, and the generic picture takes their place.
    b.aboutLogo = dir.filePath("missing.png").toStdString();
    b.companyAboutLogo = picture("company.png");
    frmAbout f(b);
    f.load();
    EXPECT_FALSE(f.imgTuneDeck->isVisibleTo(&f));
    EXPECT_FALSE(f.imgVQTG->isVisibleTo(&f));
    EXPECT_TRUE(f.imgTDGeneric->isVisibleTo(&f));
    // The company logo was still loaded, into the hidden image.
    EXPECT_FALSE(f.imgVQTG->pixmap().isNull());
}

TEST_F(AboutTest, BrandingFromStateFollowsSettings) {
    globals().gCompanyName = "Acme Drives";
    globals().gCompanyLetter = "A";
    // Only the path string is compared here, so the file need not exist.
    globals().gAboutLogo = "/x/a.bmp";
    auto b = brandingFromState();
    EXPECT_EQ(b.companyName, "Acme Drives");
    EXPECT_EQ(b.companyLetter, "A");
    EXPECT_EQ(b.aboutLogo, "/x/a.bmp");
}

TEST_F(AboutTest, SplashReturnsByItselfAfterItsTime) {
    frmAbout f(AboutBranding{});
    QElapsedTimer t;
    t.start();
    // Returns only after the splash has gone, so the elapsed time covers its whole life. The lower
    // bound of 1450 ms shows that it really stayed up with the default splash time.
    f.showModal();
    qint64 ms = t.elapsed();
    EXPECT_GE(ms, 1450);
    EXPECT_LT(ms, 20000);  // it goes by itself (a busy machine may run its timer late)
    EXPECT_FALSE(f.isLoaded());
    EXPECT_FALSE(f.pbtAbout->isVisible());
}

TEST_F(AboutTest, ModelessSplashReturnsAtOnceAndGoesByItself) {
    frmAbout f(AboutBranding{});
    // A splash time well above what a busy machine takes to show it, so "at once" is plain.
    f.setSplashMilliseconds(5000);
    QElapsedTimer t;
    t.start();
    f.showModeless();
    // Less than the 5000 ms set above, so the call cannot have waited for the splash to end.
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_TRUE(f.isVisible());
    // After a modeless show nobody runs the event loop, and the splash's timer needs it to fire.
    // The loop below handles events by hand and gives up after 30 seconds, so a splash that stays
    // fails the test instead of hanging it.
    QElapsedTimer wait;
    wait.start();
    while (f.isLoaded() && wait.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(f.isLoaded());
    EXPECT_FALSE(f.isVisible());
    // The pointer outlives the form, so it is put back for the tests that follow.
    kit::setMousePointer(kit::MousePointer::Default);
}

TEST_F(AboutTest, AboutBoxStaysUntilItsButton) {
    // With gSuppressEvents at 1 the form is the About box and shows its button.
    kit::ChangeGuard<int16_t> about(globals().gSuppressEvents, 1);
    frmAbout f(AboutBranding{});
    bool buttonShown = false;
    // Has to be queued before showModal, which does not return until the form closes. The button's
    // visibility is noted inside the shot because it can no longer be seen once the form is gone.
    QTimer::singleShot(50, &f, [&] {
        buttonShown = f.pbtAbout->isVisible();
        f.pbtAbout->click();
    });
    QElapsedTimer t;
    t.start();
    f.showModal();
    EXPECT_TRUE(buttonShown);
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_FALSE(f.isLoaded());
    // The unload shows the hourglass; whoever showed the box puts the pointer back.
    EXPECT_EQ(kit::mousePointer(), kit::MousePointer::Hourglass);
    kit::setMousePointer(kit::MousePointer::Default);
}

TEST_F(AboutTest, WaitBoxTexts) {
    frmWait f;
    f.showModeless();
    EXPECT_EQ(f.windowTitle(), "Please Wait");
    EXPECT_EQ(f.lblWait->text(), "Initializing TUNEDECK... Please Wait");
    EXPECT_TRUE(f.isVisible());
    f.unload();
    EXPECT_FALSE(f.isVisible());
}

TEST_F(AboutTest, NetworkQuestionAnswers) {
    struct Case {
        bool yes;
        bool remember;
        int16_t detect;
        // 0 when the box was not ticked, 1 for a remembered Yes and 2 for a remembered No.
        int16_t remembered;
        bool answer;
    };
    const Case cases[] = {
        {true, false, 1, 0, true},
        {true, true, 1, 1, true},
        {false, false, 0, 0, false},
        {false, true, 0, 2, false},
    };
    for (const auto& c : cases) {
        // Without this, a 1 left by the Yes cases would make the later No cases look like a Yes.
        resetGlobals();
        frmNetContr f;
        bool answer = false;
        // Fires once the modal loop runs. The box is ticked before the click, because the click
        // closes the form and takes the answer.
        QTimer::singleShot(0, &f, [&] {
            f.chkAsk->setChecked(c.remember);
            (c.yes ? f.cmdYes : f.cmdNo)->click();
        });
        f.showModal();
        // Either global at 1 counts as a Yes. For a remembered No they are 0 and 2, so the answer
        // is false.
        answer = globals().gDetectNetwork == 1 || globals().gNetworkDetection == 1;
        EXPECT_EQ(globals().gDetectNetwork, c.detect);
        EXPECT_EQ(globals().gNetworkDetection, c.remembered);
        EXPECT_EQ(answer, c.answer);
        EXPECT_FALSE(f.isLoaded());
    }
}

TEST_F(AboutTest, NetworkQuestionTextsAndCloseBox) {
    globals().gNetworkDetection = 0;
    frmNetContr f;
    f.load();
    EXPECT_EQ(f.windowTitle(), "Controllers detection");
    EXPECT_EQ(f.lblInfo->text(), "Do you want TuneDECK to detect VLMC and \n"
                                 "VLSC controllers connected to the network or\n"
                                 "serial ports ?");
    EXPECT_EQ(f.chkAsk->text(), "Don't ask me again ");
    EXPECT_EQ(f.cmdYes->text(), "&Yes");
    EXPECT_EQ(f.cmdNo->text(), "&No");
    EXPECT_FALSE(f.chkAsk->isChecked());
    f.chkAsk->setChecked(true);
    // Closing the window is not an answer: even with the box ticked, nothing is remembered and
    // detection stays off.
    f.close();
    EXPECT_FALSE(f.isLoaded());
    EXPECT_EQ(globals().gDetectNetwork, 0);
    EXPECT_EQ(globals().gNetworkDetection, 0);
}

TEST_F(AboutTest, AskNetworkDetectionRemembersAlways) {
    // AskNetworkDetection makes its own form, so the shot has to look for it among the top-level
    // windows.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmNetContr*>(w); f && f->isVisible()) f->cmdYes->click();
    });
    EXPECT_TRUE(AskNetworkDetection());
    // Clears the Yes of the first call, so that the next true result cannot be left over from it.
    globals().gDetectNetwork = 0;
    globals().gNetworkDetection = 1;
    // Remembered "always": detection without the question's answer.
    QTimer::singleShot(0, [] {
        // If the question did appear, this would press No so that the call could still return.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmNetContr*>(w); f && f->isVisible()) f->cmdNo->click();
    });
    EXPECT_TRUE(AskNetworkDetection());
}

} // namespace
} // namespace tunedeck::configurator::testing
