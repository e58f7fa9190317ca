// Keys a person types into an open menu of the main window while the window waits for the
// drive's answer to its poll (a drive answering at a real line's pace): they are held until
// the answer is in, then the item runs once. The screen it opens is the only one; one Exit
// closes it, and nothing opens it again behind the user's back.
#include "app/real_screens.h"
#include "kit/screen.h"
#include "openers_fixture.h"

#include <QAbstractButton>
#include <QMenu>
#include <QTest>

#include <algorithm>

namespace tunedeck::configurator::test {
namespace {

class MenuKeysTest : public RealScreensOpenersTest {
protected:
    // A family-3 drive at address 5 on COM1, the line paced at 9600 baud, each answer 50 ms
    // after its CR (in real time: the main window's poll then spends most of its time in a
    // wait, as on a real line); activated as the current axis, on-line.
    void startSlowLine() { startLine(pacedDriveAtFive(3, std::chrono::milliseconds(50))); }

    static int visibleMonitors() {
        const auto tops = QApplication::topLevelWidgets();
        return static_cast<int>(std::count_if(tops.begin(), tops.end(), [](QWidget* t) {
            return t->isVisible() && t->objectName() == QLatin1String("frmMonitor2");
        }));
    }
    static bool monitorOpen() {
        const auto open = kit::openScreens();
        return std::any_of(open.begin(), open.end(),
                           [](QWidget* s) { return s->objectName() == QLatin1String("frmMonitor2"); });
    }
};

TEST_F(MenuKeysTest, AnItemsLetterTypedTwiceWhileThePollWaitsOpensItsScreenOnce) {
    clock::ScopedClock realTime{clock::system()};
    prepare(kSerialDrive, kOnLine);
    startSlowLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_TRUE(testkit::eventually([&] { return line->log()->contains("STAT"); })) << "the main window polls";
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // Alt+V between two polls opens the View menu.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        ASSERT_TRUE(testkit::eventually([] { return !kit::communicationWaiting(); }));
        QTest::keyClick(w.get(), Qt::Key_V, Qt::AltModifier);
        ASSERT_TRUE(testkit::eventually([&] { return w->mnuViewMenu->isVisible(); })) << "Alt+V opens the menu";

        // Everything below runs from a timer of whichever event loop runs at the moment (the
        // poll's wait, the screen's own loop).
        enum class Step { Type, Close, Closed } step = Step::Type;
        int most = 0, exits = 0, typedInsideWait = 0;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            most = std::max(most, visibleMonitors());
            switch (step) {
            case Step::Type:
                // The Monitor's letter twice while the main window waits for its answer.
                if (!kit::communicationWaiting() || !w->mnuViewMenu->isVisible()) return;
                QTest::keyClick(w->mnuViewMenu, Qt::Key_M);
                QTest::keyClick(w->mnuViewMenu, Qt::Key_M);
                typedInsideWait += kit::communicationWaiting() ? 1 : 0;
                step = Step::Close;
                return;
            case Step::Close:
            case Step::Closed: {
                // The Monitor in front, polling, between two exchanges: the user's Exit.
                auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
                if (!s || s->objectName() != QLatin1String("frmMonitor2") || !s->isVisible()) return;
                if (kit::communicationWaiting() || s->poll().passes() < 1) return;
                auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
                if (!exit) return;
                ++exits;  // a second one here is a Monitor left over after the first Exit
                step = Step::Closed;
                QTest::mouseClick(exit, Qt::LeftButton);
                return;
            }
            }
        });
        watch.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return step == Step::Closed && !monitorOpen() && !QApplication::activeModalWidget() &&
                       !kit::communicationWaiting();
            },
            60000))
            << "the Monitor opened and closed";
        // The main window polls on; nothing opens the Monitor again meanwhile.
        const size_t before = line->log()->count();
        ASSERT_TRUE(testkit::eventually([&] { return line->log()->count() > before + 3; }));
        watch.stop();
        EXPECT_EQ(typedInsideWait, 1) << "the keys came while the poll waited";
        EXPECT_EQ(most, 1) << "one Monitor on the screen";
        EXPECT_EQ(exits, 1) << "one Exit closed it";
        EXPECT_FALSE(w->mnuViewMenu->isVisible());
        EXPECT_EQ(visibleMonitors(), 0);
    }
}

// The Monitor open, its opener triggered again (the View menu's item, the toolbar's key):
// the open Monitor stays the only one and one Exit closes it.
TEST_F(MenuKeysTest, AnOpenersSecondRunBringsTheOpenScreenToTheFront) {
    clock::ScopedClock realTime{clock::system()};
    prepare(kSerialDrive, kOnLine);
    startSlowLine();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    int most = 0, exits = 0;
    bool again = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        most = std::max(most, visibleMonitors());
        auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
        if (!s || s->objectName() != QLatin1String("frmMonitor2") || !s->isVisible()) return;
        if (kit::communicationWaiting() || s->poll().passes() < 1) return;
        if (!again) {
            again = true;
            w->mnuMonitor->trigger();
            w->Toolbar1Button(QStringLiteral("MonitorScreen"))->trigger();
            return;
        }
        auto* exit = s->findChild<QAbstractButton*>(QStringLiteral("pbtExit"));
        if (!exit) return;
        ++exits;
        QTest::mouseClick(exit, Qt::LeftButton);
    });
    watch.start();
    w->mnuMonitor->trigger();
    ASSERT_TRUE(testkit::eventually([&] { return !monitorOpen() && !QApplication::activeModalWidget(); }));
    watch.stop();
    EXPECT_TRUE(again);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(exits, 1);
}

} // namespace
} // namespace tunedeck::configurator::test
