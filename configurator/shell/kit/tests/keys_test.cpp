// Held keys (kit/keys.h): key events as the X platform hands them to a window, with the
// order the X server sent them noted as the native event filter notes it. The events go
// through the application (kit::Application::notify), spontaneous, as the window system's.
#include "kit/keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <memory>

using namespace tunedeck::kit;

namespace {

constexpr uint32_t kSpace = 65;  // the X key code of the space bar on a usual keymap
constexpr uint32_t kShift = 50;

// A window with one button that has the focus, and the clicks it got.
struct Window {
    QWidget widget;
    QPushButton* button = nullptr;
    int clicks = 0;

    Window() {
        auto* layout = new QVBoxLayout(&widget);
        button = new QPushButton(QStringLiteral("Update"), &widget);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        widget.show();
        widget.activateWindow();
        button->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QWindow& window() { return *widget.windowHandle(); }
};

// A key event from the window system to `window`, flagged as the toolkit flagged it.
void windowKey(QWindow& window, QEvent::Type type, uint32_t code, uint32_t time, bool autoRepeat,
               int key = Qt::Key_Space) {
    QKeyEvent event(type, key, Qt::NoModifier, code, 0, 0,
                    key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
    event.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(&window, &event);
}

class HeldKeys : public ::testing::Test {
protected:
    void SetUp() override { resetHeldKeys(); }
    void TearDown() override { resetHeldKeys(); }
};

} // namespace

// Space held on a button while the program held the user's input: the toolkit hands the
// repeats on as releases and presses of their own; the server's order makes them repeats
// again, and the button clicks once, on the key's last release.
TEST_F(HeldKeys, RepeatsHeldDuringAWaitStayRepeatsAndTheButtonClicksOnceOnRelease) {
    Window w;
    // What the server sent while the input was held: the press, three repeats, the release.
    noteServerKey(true, kSpace, 1000);
    for (uint32_t t : {1200u, 1240u, 1280u}) {
        noteServerKey(false, kSpace, t);
        noteServerKey(true, kSpace, t);
    }
    noteServerKey(false, kSpace, 1300);
    // Handed on after the wait, none of it flagged as a repeat.
    windowKey(w.window(), QEvent::KeyPress, kSpace, 1000, false);
    for (uint32_t t : {1200u, 1240u, 1280u}) {
        windowKey(w.window(), QEvent::KeyRelease, kSpace, t, false);
        windowKey(w.window(), QEvent::KeyPress, kSpace, t, false);
        EXPECT_EQ(w.clicks, 0) << "a repeat at " << t << " clicked";
    }
    windowKey(w.window(), QEvent::KeyRelease, kSpace, 1300, false);
    EXPECT_EQ(w.clicks, 1);
}

// What a widget sees: the repeats flagged, the first press and the last release not.
TEST_F(HeldKeys, TheServersOrderGivesTheAutoRepeatFlag) {
    Window w;
    noteServerKey(true, kSpace, 10);
    noteServerKey(false, kSpace, 20);
    noteServerKey(true, kSpace, 20);
    noteServerKey(false, kSpace, 30);
    auto judge = [&](QEvent::Type type, uint32_t time, bool flagged) {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, kSpace, 0, 0, QStringLiteral(" "), flagged);
        event.setTimestamp(time);
        return judgeWindowKey(w.window(), event);
    };
    EXPECT_EQ(judge(QEvent::KeyPress, 10, false), KeyVerdict::Pass);
    EXPECT_EQ(judge(QEvent::KeyRelease, 20, false), KeyVerdict::Repeat);
    EXPECT_EQ(judge(QEvent::KeyPress, 20, false), KeyVerdict::Repeat);
    // Flagged by the toolkit already (an idle program): delivered as they are.
    EXPECT_EQ(judge(QEvent::KeyRelease, 20, true), KeyVerdict::Pass);
    EXPECT_EQ(judge(QEvent::KeyPress, 20, true), KeyVerdict::Pass);
    EXPECT_EQ(judge(QEvent::KeyRelease, 30, false), KeyVerdict::Pass);
}

// On an idle program the toolkit flags the repeats itself: the same single click.
TEST_F(HeldKeys, RepeatsTheToolkitFlaggedClickOnceToo) {
    Window w;
    noteServerKey(true, kSpace, 1000);
    windowKey(w.window(), QEvent::KeyPress, kSpace, 1000, false);
    for (uint32_t t : {1200u, 1240u}) {
        noteServerKey(false, kSpace, t);
        noteServerKey(true, kSpace, t);
        windowKey(w.window(), QEvent::KeyRelease, kSpace, t, true);
        windowKey(w.window(), QEvent::KeyPress, kSpace, t, true);
    }
    noteServerKey(false, kSpace, 1300);
    windowKey(w.window(), QEvent::KeyRelease, kSpace, 1300, false);
    EXPECT_EQ(w.clicks, 1);
}

// A key held while a screen opens: its press went to the opener's window; its repeats and
// its release reach the new window, and act in nothing there (nor in the opener, which no
// longer has the keyboard). Pressed again in the new window, it acts there.
TEST_F(HeldKeys, AKeyHeldWhileAWindowOpensActsNotInIt) {
    Window opener;
    noteServerKey(true, kSpace, 500);
    windowKey(opener.window(), QEvent::KeyPress, kSpace, 500, false);
    Window opened;
    for (uint32_t t : {700u, 740u}) {
        noteServerKey(false, kSpace, t);
        noteServerKey(true, kSpace, t);
        windowKey(opened.window(), QEvent::KeyRelease, kSpace, t, false);
        windowKey(opened.window(), QEvent::KeyPress, kSpace, t, false);
    }
    noteServerKey(false, kSpace, 800);
    windowKey(opened.window(), QEvent::KeyRelease, kSpace, 800, false);
    EXPECT_EQ(opened.clicks, 0);
    EXPECT_EQ(opener.clicks, 0);
    EXPECT_FALSE(opened.button->isDown());

    noteServerKey(true, kSpace, 900);
    noteServerKey(false, kSpace, 950);
    windowKey(opened.window(), QEvent::KeyPress, kSpace, 900, false);
    windowKey(opened.window(), QEvent::KeyRelease, kSpace, 950, false);
    EXPECT_EQ(opened.clicks, 1);
}

// A key whose press the program never had (it went to another program) acts nowhere until
// it is released and pressed again.
TEST_F(HeldKeys, AKeyWhosePressWentElsewhereActsNowhereUntilItsRelease) {
    Window w;
    for (uint32_t t : {300u, 340u}) {
        noteServerKey(false, kSpace, t);
        noteServerKey(true, kSpace, t);
        windowKey(w.window(), QEvent::KeyRelease, kSpace, t, true);
        windowKey(w.window(), QEvent::KeyPress, kSpace, t, true);
    }
    noteServerKey(false, kSpace, 400);
    windowKey(w.window(), QEvent::KeyRelease, kSpace, 400, false);
    EXPECT_EQ(w.clicks, 0);
    noteServerKey(true, kSpace, 500);
    noteServerKey(false, kSpace, 550);
    windowKey(w.window(), QEvent::KeyPress, kSpace, 500, false);
    windowKey(w.window(), QEvent::KeyRelease, kSpace, 550, false);
    EXPECT_EQ(w.clicks, 1);
}

// Modifiers go on as they come, wherever their press went.
TEST_F(HeldKeys, ModifierKeysAreLeftAsTheyCome) {
    Window opener;
    noteServerKey(true, kShift, 100);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, kShift, 0, 0);
    press.setTimestamp(100);
    EXPECT_EQ(judgeWindowKey(opener.window(), press), KeyVerdict::Pass);
    Window opened;
    noteServerKey(false, kShift, 200);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, kShift, 0, 0);
    release.setTimestamp(200);
    EXPECT_EQ(judgeWindowKey(opened.window(), release), KeyVerdict::Pass);
}

// Key events that do not come from the window system's keyboard (a test's, sent with no key
// code) are left alone: each press and release clicks as Qt makes it.
TEST_F(HeldKeys, KeyEventsWithoutAKeyCodeAreLeftAlone) {
    Window w;
    QTest::keyClick(w.button, Qt::Key_Space);
    QTest::keyClick(w.button, Qt::Key_Space);
    EXPECT_EQ(w.clicks, 2);
    QKeyEvent event(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(judgeWindowKey(w.window(), event), KeyVerdict::Pass);
}
