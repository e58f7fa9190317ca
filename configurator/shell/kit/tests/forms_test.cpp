/*
 * Checks the form helpers: the caption put together from branding text, title and mode, the form
 * font handed to some of the child controls, and the standard size and centring. The forms are
 * never shown; titles, fonts and geometry are read back straight after each call. Sizes are worked
 * out from the form's own screen, so they follow its resolution.
 */
#include "kit/forms.h"
#include "kit/controls.h"
#include "kit/parambox.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <gtest/gtest.h>

using namespace tunedeck::kit;

// The parts are joined as they come: a title brings its own leading space, and the mode's text
// brings two, so " Status" off-line ends in " Status  (Off-Line)". On-line adds nothing. A mode
// outside the three known ones, such as 3 or -1, gives no caption at all, not one without its
// mode.
TEST(FormCaption, BrandingTitleAndMode) {
    struct Case {
        const char* caption;
        const char* title;
        int mode;
        std::optional<std::string> expected;
    } cases[] = {
        {"VELTRA TUNEDECK", "", kOnLine, "VELTRA TUNEDECK"},
        {"VELTRA TUNEDECK", "", kOffLine, "VELTRA TUNEDECK  (Off-Line)"},
        {"VELTRA TUNEDECK", "", kDemo, "VELTRA TUNEDECK  (Demo mode)"},
        {"VELTRA TUNEDECK", " Status", kOffLine, "VELTRA TUNEDECK Status  (Off-Line)"},
        {"VELTRA TUNEDECK", " PC Scope", kOnLine, "VELTRA TUNEDECK PC Scope"},
        {"ACME DRIVES", " Motor Configuration", kDemo, "ACME DRIVES Motor Configuration  (Demo mode)"},
        {"VELTRA TUNEDECK", " Status", 3, std::nullopt},
        {"VELTRA TUNEDECK", " Status", -1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(formCaption(c.caption, c.title, c.mode), c.expected) << c.title << c.mode;
}

TEST(FormCaption, SetsTheWindowTitleAndLeavesItForOtherModes) {
    QDialog form;
    SetFormCaption(form, " Status", "VELTRA TUNEDECK", kOffLine);
    EXPECT_EQ(form.windowTitle(), "VELTRA TUNEDECK Status  (Off-Line)");
    // Mode 7 is unknown, so the whole old title stays; the new title text must not appear either.
    SetFormCaption(form, " Velocity Loop and Limits", "VELTRA TUNEDECK", 7);
    EXPECT_EQ(form.windowTitle(), "VELTRA TUNEDECK Status  (Off-Line)");
    // The branding text is Windows-1252 bytes (from the settings file).
    SetFormCaption(form, " Status", "M\xFC" "ller", kOnLine);
    // The single byte FC becomes the letter that UTF-8 writes as C3 BC. Branding text read as
    // UTF-8 would lose it.
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("M\xC3\xBCller Status"));
}

TEST(FormFonts, OnlyTheListedKindsTakeTheFormFont) {
    QDialog form;
    QFont mono("Courier", 10);
    auto* lbl = new QLabel("Label", &form);
    auto* cmd = new QPushButton("OK", &form);
    auto* fra = new QGroupBox("Frame", &form);
    auto* chk = new CheckBox("Auto", &form);
    auto* cbo = new ComboBox(&form);
    auto* spn = new QSpinBox(&form);
    auto* lst = new ListBox(&form);
    auto* txt = new ParameterBox("ILIM", &form);
    auto* opt = new OptionButton("Enable", &form);
    auto* sym = new QLabel("a", &form);
    auto* plain = new QLabel("b", &form);
    // All nine start in the same foreign font, so a changed family shows that SetFormFonts reached
    // the control, and Courier that it passed it by.
    for (QWidget* w : std::initializer_list<QWidget*>{lbl, cmd, fra, chk, cbo, spn, lst, txt, opt}) w->setFont(mono);
    QFont symbol("Symbol", 14);
    // A label is one of the kinds that change, but one in the Symbol font must keep it, or its
    // letters would turn from symbols into plain text.
    sym->setFont(symbol);
    QFont bold = plain->font();
    // Bold and 12 points differ from the form's font, so replacing the font as a whole instead of
    // only its family would show.
    bold.setBold(true);
    bold.setPointSize(12);
    plain->setFont(bold);

    SetFormFonts(form);

    EXPECT_EQ(form.font().family(), kFormFontFamily);
    for (QWidget* w : std::initializer_list<QWidget*>{lbl, cmd, fra, chk, cbo, spn, lst}) {
        EXPECT_EQ(w->font().family(), kFormFontFamily) << w->metaObject()->className();
        EXPECT_EQ(w->font().pointSize(), 10) << "the size stays";
    }
    EXPECT_EQ(txt->font().family(), "Courier") << "text boxes keep their font";
    EXPECT_EQ(opt->font().family(), "Courier") << "option buttons keep their font";
    EXPECT_EQ(sym->font().family(), "Symbol");
    EXPECT_TRUE(plain->font().bold());
    EXPECT_EQ(plain->font().pointSize(), 12);
}

TEST(FormFonts, TextBoxWithoutAFontOfItsOwnIsNotChangedByTheForm) {
    QDialog form;
    auto* txt = new ParameterBox("VLIM", &form);
    // A child without a font of its own inherits its parent's in Qt, so a new form font could
    // reach the box without anyone setting it there. The family is noted first to catch that.
    const QString before = txt->font().family();
    SetFormFonts(form);
    EXPECT_EQ(txt->font().family(), before);
}

TEST(FormGeometry, StandardSizeAndCentring) {
    QDialog form;
    SetStandardFormSize(form);
    // 96 dots per inch on the offscreen screen: 15 twips a pixel.
    ASSERT_EQ(twipsToPixelsX(1440, &form), static_cast<int>(form.screen()->logicalDotsPerInchX()));
    // At 15 twips a pixel the frame is 9720 / 15 = 648 by 7320 / 15 = 488 pixels, with its corner
    // at -60 / 15 = -4, a little outside the screen.
    EXPECT_EQ(form.frameGeometry().width(), twipsToPixelsX(9720, &form));
    EXPECT_EQ(form.frameGeometry().height(), twipsToPixelsY(7320, &form));
    EXPECT_EQ(form.pos(), QPoint(twipsToPixelsX(-60, &form), twipsToPixelsY(-60, &form)));

    CenterForm(form);
    QRect scr = form.screen()->geometry();
    QRect f = form.frameGeometry();
    // Half of what the frame leaves free, rounded down: on a screen 800 pixels wide a 648 pixel
    // frame starts at (800 - 648) / 2 = 76.
    EXPECT_EQ(f.left(), (scr.width() - f.width()) / 2);
    EXPECT_EQ(f.top(), (scr.height() - f.height()) / 2);
}

TEST(FormGeometry, CenteringAMaximisedFormChangesNothing) {
    QDialog form;
    // A place well off the centre, so that any move by CenterForm would show in the geometry.
    form.move(3, 5);
    form.setWindowState(Qt::WindowMaximized);
    QRect before = form.geometry();
    CenterForm(form);
    EXPECT_EQ(form.geometry(), before);
    EXPECT_TRUE(form.isMaximized());
}
