// The start-up screens' forms: every control carries its name, every text fits, the About
// box shows its pictures and every line. With TUNEDECK_GRAB_DIR set, each form is saved
// there as a picture to look at.
#include "kit/uiform.h"
#include "screens/frmAbout.h"
#include "screens/frmStart.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <cstdlib>

namespace tunedeck::configurator::testing {
namespace {

// Helpers for checking a form as it is laid out. Each test expects an empty list of faults, and
// turns it into text so that a failure names the controls at fault.
class FormsTest : public ScreensTest {
protected:
    // Shown controls of the form whose text is cut, and controls without a name.
    static QStringList faults(QWidget& form) {
        // Lets pending layout and show events run before any text is measured; sizes read too
        // early could still change.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        QStringList out;
        // Matches names that end in digits between underscores, such as "label_12_". They count as
        // unnamed, just like an empty name.
        static const QRegularExpression generated(QStringLiteral("_[0-9]+_$"));
        for (QWidget* c : form.findChildren<QWidget*>()) {
            // Asks whether the control would show if the form did, so controls hidden by the
            // current layout are left out whether or not the form is on screen.
            if (!c->isVisibleTo(&form)) continue;
            // Labels, buttons and input fields are judged; plain containers and the inner parts of
            // controls are passed over.
            const bool control = qobject_cast<QLineEdit*>(c) || qobject_cast<QLabel*>(c) ||
                                 qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                                 qobject_cast<QPlainTextEdit*>(c);
            if (!control) continue;
            // This check and the next are independent, so one control can add two entries.
            if (c->objectName().isEmpty() || generated.match(c->objectName()).hasMatch())
                out << QStringLiteral("unnamed ") + c->metaObject()->className();
            if (!kit::textFits(*c)) out << c->objectName() + QStringLiteral(" \"") + kit::shownText(*c) + "\"";
        }
        return out;
    }
    // Does nothing unless the variable is set. The folder must already be there, since saving a
    // picture does not create it.
    static void grab(QWidget& form, const char* name) {
        if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
            form.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                             QStringLiteral(".png"));
    }
    static std::string text(const QStringList& l) { return l.join(QStringLiteral("; ")).toStdString(); }
};

TEST_F(FormsTest, AboutBoxShowsThePictureAndEveryLine) {
    globals().gSuppressEvents = 1;  // the About box, not the splash
    AboutBranding b;
    b.companyName = "Vantorq";
    b.companyLetter = "V";
    b.companyLine = "Vantorq Motion Systems";
    frmAbout f(b);
    // Modeless, so the test keeps control while the box is open and can measure it.
    f.showModeless();
    EXPECT_EQ(f.objectName(), "frmAbout");
    EXPECT_EQ(f.lblCompany[0]->objectName(), "lblCompany(0)");
    EXPECT_EQ(f.lblCompany[1]->objectName(), "lblCompany(1)");
    // The generic picture is included although this branding does not need it: its pixmap has to
    // be loaded as well.
    for (QLabel* picture : {f.Image1, f.imgVQTG, f.imgTuneDeck, f.imgTDGeneric})
        EXPECT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
    // The picture fills the left, the logos and lines stand in the frame on the right, in
    // the order the form gives them.
    EXPECT_LT(f.Image1->geometry().right(), f.fraImages->geometry().left());
    // Starts below zero so that a first control at the very top still passes. Each later control
    // must then begin strictly lower than the one before, so two on the same height fail.
    int top = -1;
    for (QWidget* w : std::initializer_list<QWidget*>{f.imgVQTG, f.imgTuneDeck, f.lblVersion, f.lblDate,
                                                      f.lblCompany[0], f.pbtAbout}) {
        EXPECT_TRUE(w->isVisibleTo(&f)) << w->objectName().toStdString();
        EXPECT_GT(w->geometry().top(), top) << w->objectName().toStdString();
        top = w->geometry().top();
    }
    EXPECT_EQ(text(faults(f)), "");
    grab(f, "about");
    globals().gSuppressEvents = 0;
}

TEST_F(FormsTest, PrivateLabelWithoutLogoShowsTheGenericOneAndTheLineUnderThePicture) {
    AboutBranding b;
    b.companyName = "Acme Drives";
    // A path that cannot be loaded, which makes the form fall back to the generic picture.
    b.aboutLogo = "/nonexistent/logo.bmp";
    b.companyLine = "Acme Drives Inc.";
    frmAbout f(b);
    f.load();
    f.show();
    EXPECT_TRUE(f.imgTDGeneric->isVisibleTo(&f));
    EXPECT_FALSE(f.imgTDGeneric->pixmap().isNull());
    // The second company label is the one used for a private label, and it has to start below the
    // picture's lower edge.
    EXPECT_GT(f.lblCompany[1]->geometry().top(), f.Image1->geometry().bottom());
    EXPECT_EQ(text(faults(f)), "");
    grab(f, "about-private");
}

TEST_F(FormsTest, StartScreenInBothLayouts) {
    globals().gComPort = 1;
    globals().gBaudRate = 19200;
    // No controllers gives the serial layout in off-line mode; two give the table layout in demo
    // mode.
    for (int controllers : {0, 2}) {
        SCOPED_TRACE(controllers);
        globals().gNumControllers = static_cast<int16_t>(controllers);
        globals().gCommMode = controllers ? kDemo : kOffLine;
        // Built anew in each pass, after the globals are set, so the second layout owes nothing to
        // the first form.
        frmStart f;
        f.load();
        f.show();
        EXPECT_EQ(f.objectName(), "frmStart");
        EXPECT_FALSE(f.imgVQTG->pixmap().isNull());
        EXPECT_EQ(text(faults(f)), "");
        // A separate name for each layout keeps the second picture from overwriting the first.
        grab(f, controllers ? "start-table" : "start-serial");
    }
}

TEST_F(FormsTest, WaitBoxAndDetectionQuestion) {
    frmWait wait;
    wait.load();
    wait.show();
    EXPECT_EQ(wait.objectName(), "frmWait");
    EXPECT_FALSE(wait.imgIcon->pixmap().isNull());
    EXPECT_EQ(text(faults(wait)), "");
    grab(wait, "wait");
    frmNetContr question;
    question.load();
    // Shown without a modal loop, so the question can be inspected while nobody answers it.
    question.show();
    EXPECT_EQ(question.objectName(), "frmNetContr");
    EXPECT_EQ(text(faults(question)), "");
    grab(question, "netcontr");
}

} // namespace
} // namespace tunedeck::configurator::testing
