// The current loop and limits screen offscreen: against a simulated serial drive on a
// pseudo-terminal (what goes over the line is compared), and off-line / in demo mode where
// nothing may reach the line. With TUNEDECK_GRAB_DIR set each layout is saved as a picture.
#include "loops/frmCurrent.h"
#include "testkit/testkit.h"

#include "testkit/serial_line.h"
#include "kit/colors.h"
#include "kit/uiform.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "platform/dialogs.h"
#include "sim/serial.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::configurator::test {
namespace {

namespace dlg = tunedeck::dialogs;
using Lines = std::vector<std::string>;

// A drive that refuses every command with `error`.
sim::SerialFaults refusing(const std::string& error) {
    // Both tests that use this put it on drive 0 after the screen has loaded and lift it with
    // setFaults(0, {}) before the screen closes, so the error meets just the click under test and
    // neither the opening reads nor Exit.
    sim::SerialFaults f;
    f.errorReply = error;
    return f;
}
// A drive that answers the command line `line` with `reply`.
sim::SerialFaults answering(const std::string& line, const std::string& reply) {
    sim::SerialFaults f;
    // The reply is keyed by the command line, so one reading can fail while the drive goes on
    // answering the others. The caller supplies any lead-in the error needs, such as the "\a"
    // before "E05 Syntax Error".
    f.replies[line] = reply;
    return f;
}

// Tests call onLine() first, because open() builds the screen on the fixture's context and its
// loading already reads the drive. After that lines() holds what was sent since the last
// clearLine(), and boxes() holds the message boxes of the whole test, so it keeps counting from
// one open() to the next.
class CurrentTest : public testkit::SerialLineFixture {
protected:
    // The using-declaration makes Form_Activate public here, so the test side can run the
    // activation directly instead of waiting for a window system to deliver it.
    struct Current : frmCurrent {
        using frmCurrent::frmCurrent;
        using frmCurrent::Form_Activate;
    };
    std::unique_ptr<Current> s;

    void TearDown() override {
        // The screen was built on the fixture's context and talks over its line, so it has to be
        // gone before the base class takes those down.
        s.reset();
        SerialLineFixture::TearDown();
    }

    // A serial drive on COM1, on-line, with chosen firmware and starting values.
    void onLine(const std::string& firmware = "3.5.0", int family = 3,
                std::vector<std::pair<std::string, std::string>> presets = {}) {
        // The presets go into the drive before any screen exists, so the first reads of a test
        // already find them.
        onSerialLine(serialDrive(firmware, family), presets);
        // The amplifier type is 1 for a drive that counts as an older amplifier and 2 for the
        // others. Firmware 2.0.1 gives 1 and 2.1.0 gives 2, as the layout test checks.
        knownSerialDrive(int16_t(family), line->drive(0).olderAmplifier() ? 1 : 2);
    }
    // Loads the screen, presets the page as an opener does, shows it and runs the first
    // activation; the test runs the poll passes itself.
    void open(int16_t page, const std::function<void()>& whileOpen) {
        // The new screen is constructed before the assignment destroys the one from an earlier
        // open(), which is unloaded by then.
        s = std::make_unique<Current>(ctx);
        testkit::showAsOpened(*s, page);
        // An ASSERT that fails in the passed function returns from that function alone. The screen
        // is still closed below, and the test goes on after open().
        whileOpen();
        if (s->isLoaded()) s->pbtExit->click();
        EXPECT_FALSE(s->isLoaded());
    }
    void grab(const std::string& name) { testkit::grab(*s, name); }
    // Looks for the line anywhere and ignores order and neighbours. Tests that care about the
    // exact traffic compare lines() as a whole instead.
    static bool has(const Lines& l, const std::string& x) { return std::find(l.begin(), l.end(), x) != l.end(); }
    // Sets the text by program and calls the box's Enter handling directly, without focus or key
    // events. Use typeAndEnter() where the selection or the marks left by typing matter.
    void enter(kit::ParameterBox* box, const char* text) {
        box->setText(QString::fromLatin1(text));
        box->pressEnter();
    }
    // Types `text` over what the box holds and presses Enter, key by key as a user does.
    static void typeAndEnter(QLineEdit* box, const char* text) {
        testkit::typeOver(box, QString::fromLatin1(text));
        QTest::keyClick(box, Qt::Key_Return);
    }
    // The last message box said that `what` must be a number, as the screen's boxes do, and
    // `box` keeps the text as typed, selected for correcting and grey (not taken).
    void expectRefusedAsNoNumber(kit::ParameterBox* box, const char* typed, const std::string& what,
                                 size_t boxesBefore) {
        // The count is checked with ASSERT so that back() is not called on an empty list. The
        // caller must take boxesBefore just before typing, since the list is not emptied between
        // entries.
        ASSERT_EQ(boxes().size(), boxesBefore + 1);
        EXPECT_EQ(boxes().back().text, what + " must be a number.");
        EXPECT_EQ(boxes().back().title, box->window()->windowTitle().toStdString());
        EXPECT_EQ(boxes().back().icon, dlg::Icon::Exclamation);
        EXPECT_EQ(box->text(), QString::fromLatin1(typed));
        EXPECT_EQ(box->selectedText(), QString::fromLatin1(typed));
        EXPECT_TRUE(box->isChanged());
    }
    void expectTextsFit() {
        // Hidden widgets are skipped: they belong to the other page or to a layout this drive does
        // not get. Each layout is therefore checked just for what it shows.
        for (QWidget* w : s->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) {
                EXPECT_TRUE(kit::textFits(*w)) << w->objectName().toStdString();
            }
        }
    }
};

TEST_F(CurrentTest, OffLineShowsTheDesignTextsSendsNothingAndMirrorsTheEnableGlobals) {
    onLine();  // a drive on the line that must hear nothing
    for (int16_t mode : {kOffLine, kDemo}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        // Both globals start at 1 so that the poll pass below has a state to bring to the option
        // buttons, and the clicks on the off options have something to clear.
        g.gAxisEnable = 1;
        g.gSystemEnable = 1;
        clearLine();
        open(0, [&] {
            EXPECT_EQ(s->lblDIPeak->text(), "6.0");
            EXPECT_EQ(s->lblMIPeak->text(), "7.2");
            EXPECT_EQ(s->lblDICont->text(), "3.0");
            EXPECT_EQ(s->lblMICont->text(), "2.4");
            EXPECT_EQ(s->lblIMax->text(), "6.00");
            EXPECT_EQ(s->txtICONT->text(), "2.40");
            EXPECT_EQ(s->txtILIM->text(), "2.00");
            EXPECT_EQ(s->lblFOLD->text(), "Off");
            EXPECT_EQ(s->lblMFOLD->text(), "Off");
            EXPECT_TRUE(s->optFoldmode(0).isChecked());
            EXPECT_TRUE(s->optMFOLDDIS(1).isChecked());
            expectTextsFit();
            grab(mode == kOffLine ? "current_offline" : "current_demo");
            s->pollPass();
            EXPECT_TRUE(s->optEnable(1).isChecked());
            EXPECT_TRUE(s->optSysEnable(1).isChecked());
            // The defaults agree with the values on show: 2.4 is the motor's continuous current,
            // 6.00 the application peak and 0.60 a tenth of that peak. They are worked out without
            // a drive.
            s->pbtICONTDefault->click();
            EXPECT_EQ(s->txtICONT->text(), "2.4");
            s->pbtILIMDefault->click();
            EXPECT_EQ(s->txtILIM->text(), "6.00");
            s->pbtILIM2Default->click();
            EXPECT_EQ(s->txtILIM2->text(), "0.60");
            s->txtICONT->setText("9");
            // The key event goes straight to the box, so no focus is needed. The 5 lands behind
            // the 9 and makes "95", and it is the keystroke that is expected to mark the box as
            // changed.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
            QApplication::sendEvent(s->txtICONT, &key);
            EXPECT_TRUE(s->txtICONT->isChanged());
            s->txtICONT->pressEnter();
            EXPECT_FALSE(s->txtICONT->isChanged());
            EXPECT_EQ(s->txtICONT->text(), "95");  // off-line: not reformatted
            // Being off-line drops the sending but not the clamping: 650 becomes 500 in both the
            // box and the bar.
            enter(s->txtIFRIC, "650");
            EXPECT_EQ(s->txtIFRIC->text(), "500");
            EXPECT_EQ(s->hsbIFRIC->vbValue(), 500);
            s->optFoldmode(2).click();
            s->optMFOLDDIS(0).click();
            s->optEnable(0).click();
            EXPECT_EQ(g.gAxisEnable, 0);
            s->optSysEnable(0).click();
            EXPECT_EQ(g.gSystemEnable, 0);
            // The click on the off option has already cleared this global. It is raised again so
            // that Stop's own clearing of it can be seen.
            g.gAxisEnable = 1;
            s->pbtStop->click();
            EXPECT_EQ(g.gAxisEnable, 0);
            EXPECT_EQ(g.gSystemEnable, 0);
            s->pbtSave->click();
            EXPECT_TRUE(s->tbpCurrent->selectPage(1));
        });
        // Checked after open() has returned, so it covers loading, the poll pass, each click
        // above, the change of page and the closing of the screen.
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(CurrentTest, LimitsPageReadsInOrderAndConvertsEntriesToPerMille) {
    onLine("3.5.0", 3, {{"DIPEAK", "60"}, {"MIPEAK", "72"}, {"DICONT", "30"}, {"MICONT", "24"}, {"IMAX", "1000"},
                        {"ICONT", "400"}, {"ILIM", "500"}, {"ILIM2", "100"}, {"FOLDMODE", "3"}, {"FOLDTIME", "12"},
                        {"MFOLDDIS", "0"}, {"MFOLDD", "10"}, {"MFOLDT", "100"}, {"MFOLDR", "60"}});
    line->drive(0).force("FOLD", 1);
    open(0, [&] {
        // The order is part of the check. The ratings and the application peak come before the
        // currents that are shown on their scale. DIPEAK counts tenths of an ampere, so 60 is 6.0
        // A, and the limits are per mille of it: ICONT 400 is 2.40 A and ILIM2 100 is 0.60 A.
        const Lines want = {"DIPEAK", "MIPEAK", "DICONT", "MICONT", "IMAX",   "ICONT",  "ILIM",   "ILIM2",
                            "FOLDMODE", "FOLD", "FOLDTIME", "MFOLD", "MFOLDDIS", "MFOLDD", "MFOLDT", "MFOLDR"};
        EXPECT_EQ(lines(), want);
        EXPECT_EQ(s->lblDIPeak->text(), "6.0");
        EXPECT_EQ(s->lblIMax->text(), "6.00");
        EXPECT_EQ(s->lblIMAXMax->text(), "6.00");
        EXPECT_EQ(s->lblILimMax->text(), "6.00");
        EXPECT_EQ(s->txtICONT->text(), "2.40");
        EXPECT_EQ(s->txtILIM->text(), "3.00");
        EXPECT_EQ(s->txtILIM2->text(), "0.60");
        EXPECT_TRUE(s->optFoldmode(0).isChecked());  // any value but 1 and 2
        // FOLD was forced to 1 while MFOLD was left alone, so one lamp is seen lit and the other
        // dark in the same pass, each with its own text and colour.
        EXPECT_EQ(s->lblFOLD->text(), "On");
        EXPECT_EQ(kit::backColor(*s->lblFOLD), 0xFFFFu);
        EXPECT_EQ(s->lblMFOLD->text(), "Off");
        EXPECT_EQ(kit::backColor(*s->lblMFOLD), 0xC0C0C0u);
        EXPECT_EQ(s->txtFOLDTIME->text(), "12");
        EXPECT_TRUE(s->optMFOLDDIS(0).isChecked());
        EXPECT_EQ(s->optFoldmode(1).text(), "Fold Back, Fault After Foldback Time");
        EXPECT_EQ(s->lblILIM1->text(), "Limit 1");
        EXPECT_TRUE(s->txtILIM2->isVisible());
        EXPECT_TRUE(s->lblMFOLD->isVisible());
        EXPECT_TRUE(s->pbtTerminal->isVisible());
        EXPECT_FALSE(s->fra3DSysEnable->isVisible());
        expectTextsFit();
        grab("current_limits_serial");

        struct Entry {
            kit::ParameterBox* box;
            const char* typed;
            const char* sent;
            const char* shown;
        };
        // With a peak of 6.0 A, 2.345 A is 390.8 per mille and goes out as 391. For 0.375 A the
        // box shows 0.37, not 0.38, because the text follows from the 62 per mille sent, which is
        // 0.372 A. The order of the rows matters: the refused 7 A ends as "0.00" because an
        // earlier row set ILIM to 0.
        const Entry entries[] = {
            {s->txtICONT, "2.345", "ICONT=391", "2.35"},
            {s->txtICONT, "0.375", "ICONT=62", "0.37"},  // 62.5 to the even 62
            {s->txtILIM, "0", "ILIM=0", "0.00"},
            {s->txtILIM2, "6", "ILIM2=1000", "6.00"},
            {s->txtILIM, "7", "ILIM=1167", "0.00"},  // refused by the drive: its value read back
        };
        for (const auto& e : entries) {
            SCOPED_TRACE(e.typed);
            // The refusal opens a message box, so its answer has to be lined up before the entry
            // is made. The other rows raise none.
            if (std::string(e.sent) == "ILIM=1167") script->answer(dlg::Result::OK);
            clearLine();
            enter(e.box, e.typed);
            // Membership is enough here, since a refused entry is followed by further traffic when
            // the value is read back.
            EXPECT_TRUE(has(lines(), e.sent));
            EXPECT_EQ(e.box->text(), e.shown);
            EXPECT_FALSE(e.box->isChanged());
        }
        EXPECT_EQ(line->drive(0).number("ICONT"), 62);

        clearLine();
        s->optFoldmode(2).click();
        s->optMFOLDDIS(1).click();
        enter(s->txtFOLDTIME, "20");
        enter(s->txtMFOLDR, "30");
        // An exact comparison: each choice and each time goes out as one write, in the order of
        // the clicks, with no reading in between.
        EXPECT_EQ(lines(), (Lines{"FOLDMODE=2", "MFOLDDIS=1", "FOLDTIME=20", "MFOLDR=30"}));
        EXPECT_EQ(line->drive(0).number("FOLDMODE"), 2);

        // A refused motor-foldback option is undone.
        clearLine();
        line->setFaults(0, refusing("E02 Value Out of Range"));
        script->answer(dlg::Result::OK);
        s->optMFOLDDIS(0).click();
        // The line above left option 1 chosen and accepted, so falling back to it shows that the
        // refused click was undone.
        EXPECT_TRUE(s->optMFOLDDIS(1).isChecked());
        line->setFaults(0, {});
    });
}

// A drive answering garbage: the foldback options and lamps stay as the good reads left them,
// the ratings, currents, friction and gravity show no value, as after failed reads; nothing is
// sent from such a reply.
TEST_F(CurrentTest, GarbledRepliesAreFailedReads) {
    // The values are picked so that a bad reply taken for 0 would show: fold mode 2 would fall to
    // option 0, motor option 1 to 0 and the lit lamp would go out.
    onLine("3.5.0", 3, {{"OPMODE", "1"}, {"DIPEAK", "60"}, {"MIPEAK", "72"}, {"DICONT", "30"}, {"MICONT", "24"},
                        {"IMAX", "1000"}, {"ICONT", "400"}, {"ILIM", "500"}, {"ILIM2", "100"}, {"FOLDMODE", "2"},
                        {"MFOLDDIS", "1"}, {"IFRIC", "20"}, {"IGRAV", "-40"}});
    line->drive(0).force("FOLD", 1);
    open(0, [&] {
        // The order of this list is relied on below: entries 0 to 7 are the ratings and currents,
        // which go blank after a failed read, and the lamp and the two options follow at 8 to 10.
        // A new entry must keep the first eight together or change that loop as well.
        auto limits = [&] {
            return std::vector<QString>{s->lblDIPeak->text(), s->lblMIPeak->text(), s->lblDICont->text(),
                                        s->lblMICont->text(), s->lblIMax->text(),   s->txtICONT->text(),
                                        s->txtILIM->text(),   s->txtILIM2->text(),  s->lblFOLD->text(),
                                        s->optFoldmode(2).isChecked() ? "fold 2" : "fold ?",
                                        s->optMFOLDDIS(1).isChecked() ? "mfold 1" : "mfold ?"};
        };
        auto loop = [&] {
            return std::vector<QString>{s->txtIFRIC->text(), QString::number(s->hsbIFRIC->vbValue()),
                                        s->txtIGRAV->text(), QString::number(s->hsbIGRAV->vbValue())};
        };
        const auto goodLimits = limits();
        // The good state is asserted before it serves as the reference, since comparing against a
        // wrong start would prove nothing.
        ASSERT_EQ(goodLimits, (std::vector<QString>{"6.0", "7.2", "3.0", "2.4", "6.00", "2.40", "3.00", "0.60", "On",
                                                    "fold 2", "mfold 1"}));
        ASSERT_TRUE(s->tbpCurrent->selectPage(1));
        const auto goodLoop = loop();
        ASSERT_EQ(goodLoop, (std::vector<QString>{"20", "20", "-40", "-40"}));
        const char* const read[] = {"DIPEAK", "MIPEAK", "DICONT", "MICONT", "IMAX", "ICONT", "ILIM",
                                    "ILIM2",  "FOLDMODE", "FOLD", "MFOLDDIS", "IFRIC", "IGRAV"};
        // Three ways of being no number: no digits at all, twenty nines, which do not fit in 64
        // bits, and a number with a tail that a lenient conversion would read as 12.
        for (const char* garbage : {"abc", "99999999999999999999", "12abc"}) {
            SCOPED_TRACE(garbage);
            for (const char* v : read) line->drive(0).rawReply(v, garbage);
            clearLine();
            // The screen stands on page 1 at the start of each round, so choosing page 0 is a real
            // change of page and makes it read again, now with the bad replies.
            ASSERT_TRUE(s->tbpCurrent->selectPage(0));
            // The ratings and currents whose read failed show no value; the lamp and the
            // options stay as they were.
            auto limitsNotRead = goodLimits;
            for (int i = 0; i <= 7; ++i) limitsNotRead[size_t(i)] = "";
            EXPECT_EQ(limits(), limitsNotRead);
            ASSERT_TRUE(s->tbpCurrent->selectPage(1));
            // Friction and gravity not read: no value in the boxes, the bars where they were.
            EXPECT_EQ(loop(), (std::vector<QString>{"", goodLoop[1], "", goodLoop[3]}));
            // A write carries "=" and a read does not, so this lets the reads pass and catches any
            // value sent on the strength of a bad reply.
            for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
            for (const char* v : read) line->drive(0).rawReply(v, "");
        }
    });
}

// A drive whose every reply is no number: the ratings, the application peak and the ranges
// made of them never show a number, from the screen's construction on, after the page's
// load, the poll passes and another refresh; the limit's Default puts none in its box.
TEST_F(CurrentTest, ReadOutsNeverShowANumberNobodyRead) {
    onLine();
    line->drive(0).rawReply("*", "abc");
    // Built by hand instead of through open(), because the labels have to be looked at before the
    // screen is loaded and shown.
    s = std::make_unique<Current>(ctx);
    const std::vector<QLabel*> watched{s->lblDIPeak,  s->lblMIPeak,   s->lblDICont,  s->lblMICont,  s->lblIMax,
                                       s->lblIMAXMax, s->lblIcontMax, s->lblILimMax, s->lblILIM2Max};
    std::vector<std::string> seen;
    // Findings are gathered rather than asserted on the spot, so a failure lists each label with
    // the text it held, across all the moments looked at.
    auto look = [&] {
        for (QLabel* l : watched)
            if (!l->text().isEmpty()) seen.push_back(l->objectName().toStdString() + ": " + l->text().toStdString());
    };
    look();
    testkit::showAsOpened(*s, 0);
    look();
    // Without these two the test could pass on a screen that had asked the drive for nothing.
    EXPECT_TRUE(has(lines(), "DIPEAK"));
    EXPECT_TRUE(has(lines(), "IMAX"));
    for (int pass = 0; pass < 3; ++pass) {
        s->pollPass();
        look();
    }
    // Leaving page 0 and coming back makes it refresh once more, and the labels must stay blank
    // after that too.
    ASSERT_TRUE(s->tbpCurrent->selectPage(1));
    ASSERT_TRUE(s->tbpCurrent->selectPage(0));
    look();
    EXPECT_EQ(seen, std::vector<std::string>{});
    clearLine();
    s->pbtILIMDefault->click();
    s->pbtILIM2Default->click();
    EXPECT_EQ(s->txtILIM->text(), "");
    for (const std::string& l : lines()) EXPECT_EQ(l.find('='), std::string::npos) << l;
    s->pbtExit->click();
    EXPECT_FALSE(s->isLoaded());
}

TEST_F(CurrentTest, FrictionAndGravityClampAndEveryBarStepIsSent) {
    onLine("3.5.0", 3, {{"OPMODE", "1"}, {"IFRIC", "20"}, {"IGRAV", "-40"}});
    open(1, [&] {
        // Opened on page 1, the screen asks for that page's values and not for the ratings and
        // limits of page 0.
        EXPECT_EQ(lines(), (Lines{"IGRAV", "IFRIC", "OPMODE"}));
        EXPECT_EQ(s->txtIFRIC->text(), "20");
        EXPECT_EQ(s->hsbIFRIC->vbValue(), 20);
        EXPECT_EQ(s->txtIGRAV->text(), "-40");
        EXPECT_EQ(s->hsbIGRAV->vbValue(), -40);
        struct Case {
            kit::ParameterBox* box;
            kit::ScrollBar* bar;
            const char* typed;
            const char* sent;
            int value;
        };
        // Friction is held to 0 to 500 and gravity to -500 to 500. The last row for each box also
        // sets where the bar steps further down start from: friction at 0 and gravity at 125.
        const Case cases[] = {{s->txtIFRIC, s->hsbIFRIC, "650", "IFRIC=500", 500},
                              {s->txtIFRIC, s->hsbIFRIC, "-20", "IFRIC=0", 0},
                              {s->txtIGRAV, s->hsbIGRAV, "-650", "IGRAV=-500", -500},
                              {s->txtIGRAV, s->hsbIGRAV, "125", "IGRAV=125", 125}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            clearLine();
            enter(c.box, c.typed);
            // Exactly one line per entry. GainBox::enter writes the text before it moves the bar,
            // so a Change raised by that move finds bar and text equal and returns. The other
            // order would send the value a second time.
            EXPECT_EQ(lines(), Lines{c.sent});
            EXPECT_EQ(c.bar->vbValue(), c.value);
            EXPECT_EQ(c.box->text().toInt(), c.value);
        }
        clearLine();
        // A small step takes friction from 0 to 10, and a large step takes gravity from 125 down
        // to 25. Each is sent at once, without Enter.
        s->hsbIFRIC->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        s->hsbIGRAV->triggerAction(QAbstractSlider::SliderPageStepSub);
        EXPECT_EQ(lines(), (Lines{"IFRIC=10", "IGRAV=25"}));
        EXPECT_EQ(s->txtIFRIC->text(), "10");
        EXPECT_EQ(s->txtIGRAV->text(), "25");
        EXPECT_EQ(line->drive(0).number("IGRAV"), 25);
        grab("current_loop_serial");
    });
}

TEST_F(CurrentTest, LoopDiagramByOperationMode) {
    struct Case {
        int mode;
        bool friction, accel;
    };
    // The order of the modes below matters. Mode 5 follows 2, where the parts are hidden, and mode
    // 6 follows 8, where they are shown, so both kinds of leftover state are seen to be kept.
    onLine();
    // Modes 5 to 7 leave the page as the mode before left it.
    const Case cases[] = {{0, true, false}, {2, false, false}, {5, false, false}, {8, true, true},
                          {6, true, true},  {3, false, false}, {4, true, false}};
    open(0, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            // The mode has to change before page 1 is chosen, because the diagram is laid out from
            // the mode read at that moment. The return to page 0 at the end of the round makes the
            // next choice a change again.
            line->drive(0).force("OPMODE", c.mode);
            ASSERT_TRUE(s->tbpCurrent->selectPage(1));
            EXPECT_EQ(s->fraIFRIC->isVisible(), c.friction);
            EXPECT_EQ(s->fraIGRAV->isVisible(), c.friction);
            EXPECT_EQ(s->lblIFRIC->isVisible(), c.friction);
            EXPECT_EQ(s->lblIGRAV->isVisible(), c.friction);
            EXPECT_EQ(s->lblGPAFR[0]->isVisible(), c.accel);
            EXPECT_EQ(s->linGPAFR[1]->isVisible(), c.accel);
            if (c.mode == 8) grab("current_loop_mode8");
            ASSERT_TRUE(s->tbpCurrent->selectPage(0));
        }
    });
}

TEST_F(CurrentTest, FirmwareAmplifierAndFamilyLayouts) {
    struct Case {
        const char* firmware;
        int family;
        bool foldTime, secondLimit, motorState, readsFoldTime, readsMotor;
        const char* fold1;
        const char* limit1;
    };
    // The rows stand on both sides of each step: 2.1.0 brings the foldback time, 3.1.0 the second
    // limit and 3.2.0 the motor-foldback readings. 3.0.0 still behaves like 2.1.0.
    const Case cases[] = {
        {"2.0.1", 3, false, false, false, false, false, "Fold Back, Fault After 30 Seconds", "Current Limit"},
        {"2.1.0", 3, true, false, false, true, false, "Fold Back, Fault After Foldback Time", "Current Limit"},
        {"3.0.0", 3, true, false, false, true, false, "Fold Back, Fault After Foldback Time", "Current Limit"},
        {"3.1.0", 3, true, true, false, true, false, "Fold Back, Fault After Foldback Time", "Limit 1"},
        {"3.2.0", 3, true, true, true, true, true, "Fold Back, Fault After Foldback Time", "Limit 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        onLine(c.firmware, c.family);
        open(0, [&] {
            const auto l = lines();
            EXPECT_EQ(g.gAmplifierType, std::string(c.firmware) == "2.0.1" ? 1 : 2);
            EXPECT_EQ(s->optFoldmode(1).text(), c.fold1);
            EXPECT_EQ(s->lblILIM1->text(), c.limit1);
            EXPECT_EQ(s->fra3DUserCurLims->toolTip(), c.secondLimit ? "Set ILIM and ILIM2" : "Set ILIM");
            EXPECT_EQ(s->txtFOLDTIME->isVisible(), c.foldTime);
            EXPECT_EQ(s->txtILIM2->isVisible(), c.secondLimit);
            EXPECT_EQ(s->pbtILIM2Default->isVisible(), c.secondLimit);
            EXPECT_EQ(s->lblMFOLD->isVisible(), c.motorState);
            // The frame stays even for firmware whose motor-foldback values are not read. Just the
            // state lamp in the row above depends on the firmware.
            EXPECT_TRUE(s->fraMotorFoldback->isVisible());
            // Values the firmware does not have must not be asked for either, so the traffic is
            // checked along with the visibility.
            EXPECT_EQ(has(l, "ILIM2"), c.secondLimit);
            EXPECT_EQ(has(l, "FOLDTIME"), c.readsFoldTime);
            EXPECT_EQ(has(l, "MFOLD"), c.readsMotor);
            EXPECT_EQ(has(l, "MFOLDD"), c.readsMotor);
            grab(std::string("current_limits_fw") + c.firmware);
        });
        // The screen goes first, then the port is closed and then the line stopped, so nothing is
        // left using the old line when the next round sets up a drive with other firmware.
        s.reset();
        g.Comm1.setPortOpen(false);
        line->stop();
    }
}

TEST_F(CurrentTest, FamilyOneHasOneTabNoFoldbackAndADisabledSecondLimit) {
    onLine("3.5.0", 1);
    // Page 1 is asked for although this family has it hidden, so the screen has to settle on page
    // 0.
    open(1, [&] {
        EXPECT_TRUE(s->tbpCurrent->pageHidden(1));
        EXPECT_EQ(s->tbpCurrent->activePage(), 0);
        EXPECT_EQ(s->tbpCurrent->tabsPerRow(), 1);
        EXPECT_FALSE(s->tbpCurrent->tabStop());
        EXPECT_FALSE(s->fraFoldback->isVisible());
        // Unlike older firmware, which hides the second limit, this family shows it but takes no
        // entry.
        EXPECT_TRUE(s->txtILIM2->isVisible());
        EXPECT_FALSE(s->txtILIM2->isEnabled());
        EXPECT_FALSE(s->pbtILIM2Default->isEnabled());
        grab("current_family1");
    });
}

// Mended: a current is never converted with a drive peak the screen did not read, nor one
// that makes the conversion fail; a foldback mode that could not be set or read back leaves
// the options as they were.
TEST_F(CurrentTest, EntriesThatCannotBeConvertedAreRefusedAndSendNothing) {
    onLine("3.5.0", 3, {{"FOLDMODE", "1"}});
    line->setFaults(0, answering("DIPEAK", "\aE05 Syntax Error"));
    open(0, [&] {
        // The peak not read shows no value, and no current is converted with the design's.
        EXPECT_EQ(s->lblDIPeak->text(), "");
        EXPECT_EQ(s->txtICONT->text(), "");
        clearLine();
        enter(s->txtICONT, "2.0");
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(s->txtICONT->isChanged());
        // The list of boxes runs on through the three openings of this test, which is why the
        // counts below go from 1 to 2 to 3.
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_NE(boxes()[0].text.find("Application Continuous"), std::string::npos);
    });
    line->setFaults(0, {});
    // A peak of 0 was read properly and is shown as 0.0, yet it cannot serve as a divisor, so the
    // entry is refused just as with an unread peak.
    line->drive(0).preset("DIPEAK", "0");
    open(0, [&] {
        EXPECT_EQ(s->lblDIPeak->text(), "0.0");
        clearLine();
        enter(s->txtILIM, "1.5");
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(s->txtILIM->isChanged());
        ASSERT_EQ(boxes().size(), 2u);
        EXPECT_NE(boxes()[1].text.find("Limit 1"), std::string::npos);
    });
    // A peak of 1 is 0.1 A, so the 4 A typed below is forty times the peak. 40000 does not fit in
    // a signed 16-bit number, which ends at 32767.
    line->drive(0).preset("DIPEAK", "1");
    open(0, [&] {
        clearLine();
        enter(s->txtICONT, "4");  // 40000 per mille: beyond 16 bits
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(boxes().size(), 3u);

        EXPECT_TRUE(s->optFoldmode(1).isChecked());
        line->setFaults(0, refusing("E10 Drive Busy"));
        script->answer(dlg::Result::OK);
        s->optFoldmode(2).click();
        // While the drive refuses everything, the mode can be neither set nor read back, so the
        // choice from the good read has to stand.
        EXPECT_TRUE(s->optFoldmode(1).isChecked());
        line->setFaults(0, {});
    });
}

TEST_F(CurrentTest, TerminalReturnKeepsThePageAndRefreshesIt) {
    onLine("3.5.0", 3, {{"IFRIC", "10"}});
    open(1, [&] {
        // The drive's value changes behind the screen's back. The box can show 30 just by reading
        // again after the terminal returns.
        line->drive(0).preset("IFRIC", "30");
        clearLine();
        s->pbtTerminal->click();
        ASSERT_FALSE(openings().empty());
        EXPECT_EQ(openings().back().screen, ids::frmTerminal.qname());
        EXPECT_EQ(s->tbpCurrent->activePage(), 1);
        EXPECT_TRUE(has(lines(), "IFRIC"));
        EXPECT_EQ(s->txtIFRIC->text(), "30");
        EXPECT_NE(s->windowTitle().toStdString().find("Current Loop and Limits"), std::string::npos);
    });
}

TEST_F(CurrentTest, StopAndEnableOnTheSerialLine) {
    onLine();
    open(0, [&] {
        clearLine();
        s->pbtStop->click();
        // On a serial line Stop is this single command, and both it and the cleared axis global
        // are expected from the one click.
        EXPECT_EQ(lines(), Lines{"K"});
        EXPECT_EQ(g.gAxisEnable, 0);
        clearLine();
        s->optEnable(1).click();
        // Enabling sends a disable first and then the enable, in that order.
        EXPECT_EQ(lines(), (Lines{"DIS", "EN"}));
        clearLine();
        s->pollPass();
        EXPECT_EQ(lines(), Lines{"ACTIVE"});
        EXPECT_TRUE(s->optEnable(1).isChecked());
    });
}

// A current typed as a text that is not a number as a whole ("3x0" is not 3 A, "" is not a
// limit of 0 A that lets a vertical load drop) reaches no drive: a box says so and the text
// stays for correcting. A number typed after it is sent as ever.
TEST_F(CurrentTest, CurrentsThatAreNoNumberAreNotSent) {
    onLine("3.5.0", 3, {{"DIPEAK", "60"}, {"IMAX", "1000"}, {"ICONT", "400"}, {"ILIM", "500"}, {"ILIM2", "100"}});
    open(0, [&] {
        struct Case {
            kit::ParameterBox* box;
            const char* typed;
            const char* what;
        };
        // The texts cover a number with a tail, an empty box, letters and a decimal comma. Each
        // would give some number if just its leading digits were taken: "3x0" would be 3, "1,5"
        // would be 1 and the empty text 0.
        const Case cases[] = {{s->txtILIM, "3x0", "Limit 1"},   {s->txtILIM, "", "Limit 1"},
                              {s->txtILIM, "abc", "Limit 1"},   {s->txtILIM2, "1,5", "Limit 2"},
                              {s->txtICONT, "3x0", "Application Continuous"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " '" + c.typed + "'");
            clearLine();
            const size_t before = boxes().size();
            typeAndEnter(c.box, c.typed);
            EXPECT_TRUE(lines().empty());
            expectRefusedAsNoNumber(c.box, c.typed, c.what, before);
        }
        // The drive's own values are compared too, so the refusals are confirmed at the receiving
        // end as well as on the line.
        EXPECT_EQ(line->drive(0).number("ILIM"), 500);
        EXPECT_EQ(line->drive(0).number("ILIM2"), 100);
        EXPECT_EQ(line->drive(0).number("ICONT"), 400);

        clearLine();
        typeAndEnter(s->txtILIM, "1.5");
        // A peak of 6.0 A makes 1.5 A a quarter of it, hence 250 per mille. The refusals before it
        // must leave nothing behind that blocks a good entry.
        EXPECT_EQ(lines(), Lines{"ILIM=250"});
        EXPECT_EQ(s->txtILIM->text(), "1.50");
        EXPECT_FALSE(s->txtILIM->isChanged());
        EXPECT_EQ(line->drive(0).number("ILIM"), 250);
    });
}

// Friction and gravity typed as no number are neither sent nor turned into the range's end,
// on-line or off: a box names the frame, the bar stays where it was.
TEST_F(CurrentTest, FrictionAndGravityThatAreNoNumberAreNotSent) {
    onLine("3.5.0", 3, {{"OPMODE", "1"}, {"IFRIC", "20"}, {"IGRAV", "-40"}});
    for (int16_t mode : {kOnLine, kOffLine}) {
        SCOPED_TRACE(mode);
        g.gCommMode = mode;
        open(1, [&] {
            // Taken anew in each round, because the bars start from the drive's values on-line and
            // from the screen's own off-line.
            const int fric = s->hsbIFRIC->vbValue(), grav = s->hsbIGRAV->vbValue();
            struct Case {
                kit::ParameterBox* box;
                const char* typed;
                const char* what;
            };
            const Case cases[] = {{s->txtIGRAV, "abc", "Gravity Constant"},
                                  {s->txtIGRAV, "", "Gravity Constant"},
                                  {s->txtIFRIC, "3x0", "Friction Constant"}};
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + " '" + c.typed + "'");
                clearLine();
                const size_t before = boxes().size();
                typeAndEnter(c.box, c.typed);
                EXPECT_TRUE(lines().empty());
                expectRefusedAsNoNumber(c.box, c.typed, c.what, before);
                EXPECT_EQ(s->hsbIFRIC->vbValue(), fric);
                EXPECT_EQ(s->hsbIGRAV->vbValue(), grav);
            }
            clearLine();
            typeAndEnter(s->txtIGRAV, "125");
            // Off-line the entry is still accepted into the box and the bar, but nothing goes out.
            EXPECT_EQ(lines(), mode == kOnLine ? Lines{"IGRAV=125"} : Lines{});
            EXPECT_EQ(s->txtIGRAV->text(), "125");
            EXPECT_EQ(s->hsbIGRAV->vbValue(), 125);
        });
    }
    // Friction was typed only as bad text and keeps its preset, while gravity holds the 125 sent
    // in the on-line round.
    EXPECT_EQ(line->drive(0).number("IFRIC"), 20);
    EXPECT_EQ(line->drive(0).number("IGRAV"), 125);
}

} // namespace
} // namespace tunedeck::configurator::test
