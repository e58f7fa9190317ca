#include "kit/screen.h"
#include "kit/pointer.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tunedeck::kit;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;

namespace {

struct TestScreen : Screen {
    std::vector<std::string> log;
    int cancelQuery = 0;
    int cancelUnload = 0;
    std::function<void()> onActivate;
    std::function<void()> onPass;

    using Screen::Screen;
    void Form_Load() override { log.push_back("load"); }
    void Form_Activate() override {
        log.push_back(std::string("activate") + (isVisible() ? " visible" : ""));
        if (onActivate) onActivate();
    }
    void Form_QueryUnload(int& cancel, int mode) override {
        log.push_back("query " + std::to_string(mode));
        cancel = cancelQuery;
    }
    void Form_Unload(int& cancel) override {
        log.push_back("unload");
        cancel = cancelUnload;
    }
    void pollPass() override {
        if (onPass) onPass();
    }
};

// Characters waiting unread on a descriptor (-1: it cannot tell).
int unreadOn(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Ends a modal run that a failing test would otherwise leave open.
void watchdog(Screen& s) {
    QTimer::singleShot(5000, &s, [&s] {
        ADD_FAILURE() << "watchdog closed the screen";
        s.done(0);
    });
}

} // namespace

TEST(Screen, LifeCycleOfAModalScreen) {
    TestScreen s;
    s.load();
    s.load();
    EXPECT_EQ(s.log, (std::vector<std::string>{"load"})) << "one load per loading";
    s.onActivate = [&] {
        // The close box first: refused by the query, then by the unload, then taken.
        s.cancelQuery = 1;
        s.close();
        EXPECT_TRUE(s.isVisible());
        s.cancelQuery = 0;
        s.cancelUnload = 1;
        s.close();
        EXPECT_TRUE(s.isVisible());
        EXPECT_FALSE(s.isClosing());
        s.cancelUnload = 0;
        s.close();
    };
    watchdog(s);
    s.showModal();
    EXPECT_FALSE(s.isLoaded());
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.log, (std::vector<std::string>{"load", "activate visible", "query 0", "query 0", "unload",
                                               "query 0", "unload"}));
    // Loaded again: Form_Load runs again; unload from code reports mode 1.
    s.log.clear();
    s.onActivate = [&] { EXPECT_TRUE(s.unload()); };
    s.showModal();
    EXPECT_EQ(s.log, (std::vector<std::string>{"load", "activate visible", "query 1", "unload"}));
    EXPECT_FALSE(s.unload()) << "an unloaded screen has nothing to unload";
}

TEST(Screen, EscapeDoesNotCloseAScreen) {
    TestScreen s;
    s.onActivate = [&] {
        QTest::keyClick(&s, Qt::Key_Escape);
        EXPECT_TRUE(s.isVisible());
        EXPECT_TRUE(s.isLoaded());
        s.unload();
    };
    watchdog(s);
    s.showModal();
    EXPECT_EQ(s.log.back(), "unload");
}

TEST(Screen, PollTimerSuspendedWhileAModalChildRuns) {
    TestScreen a;
    TestScreen b(&a);
    int aBefore = -1, aDuring = -1, aAfterChild = -1;
    bool suspendedDuring = false;
    bool childOpened = false;
    bool passWhileChildUp = false;
    // Driven by pass counts, not by time: the opener opens its child after its third pass
    // (as a user's click would, from the event loop), the child closes after its fifth, and
    // the opener closes after three more passes of its own.
    a.onActivate = [&] {
        a.poll().setInterval(10);
        a.startPolling();
    };
    a.onPass = [&] {
        if (b.isVisible()) passWhileChildUp = true;
        if (a.poll().passes() == 3 && !childOpened) {
            childOpened = true;
            QTimer::singleShot(0, &a, [&] {
                aBefore = a.poll().passes();
                b.showModal();
                aAfterChild = a.poll().passes();
            });
        }
        if (aAfterChild >= 0 && a.poll().passes() >= aAfterChild + 3) a.unload();
    };
    b.onActivate = [&] {
        b.poll().setInterval(10);
        b.startPolling();
    };
    b.onPass = [&] {
        if (b.poll().passes() == 5) {
            aDuring = a.poll().passes();
            suspendedDuring = a.poll().suspended();
            b.unload();
        }
    };
    watchdog(a);
    a.showModal();
    EXPECT_EQ(aBefore, 3);
    EXPECT_EQ(aDuring, aBefore) << "no pass of the opener while its modal child runs";
    EXPECT_TRUE(suspendedDuring);
    EXPECT_EQ(b.poll().passes(), 5);
    EXPECT_FALSE(passWhileChildUp) << "no pass of the opener while its modal child is up";
    // Once the child is hidden its modal loop may still deliver the opener's due tick
    // before showModal returns (a busy machine makes it due): the opener's pass waits until
    // its own code has the thread again.
    EXPECT_EQ(aAfterChild, aBefore) << "no pass of the opener before the child's showModal returned";
    EXPECT_EQ(a.poll().passes(), aAfterChild + 3) << "the opener polls again after the child closed";
    EXPECT_FALSE(a.poll().isActive()) << "unload ends the poll loop";
    EXPECT_FALSE(b.poll().isActive());
}

TEST(PollLoop, DirectPassesSkipsAndNoNesting) {
    int passes = 0;
    bool minimised = false;
    PollLoop* self = nullptr;
    PollLoop loop([&] {
        ++passes;
        self->pollOnce(); // a pass never nests in itself
    });
    self = &loop;
    EXPECT_EQ(loop.interval(), kPollIntervalMs);
    loop.pollOnce();
    loop.pollOnce();
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(loop.passes(), 2);

    loop.setInterval(5);
    loop.setSkipWhen([&] { return minimised; });
    minimised = true;
    loop.start();
    QTest::qWait(60);
    EXPECT_EQ(passes, 2) << "skipped while minimised";
    minimised = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes > 2; }, 2000));
    loop.stop();
}

TEST(CommunicationWait, PaintsAndRunsTimersButNoPollPass) {
    int passes = 0;
    PollLoop loop([&] { ++passes; });
    loop.setInterval(5);
    loop.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes > 0; }, 2000));
    bool replied = false;
    QTimer::singleShot(80, [&] { replied = true; });
    const int before = passes;
    bool suspendedInside = false;
    bool ok = waitWithoutInput(
        [&] {
            suspendedInside = loop.suspended();
            return replied;
        },
        clk::Deadline(clk::system(), 2s));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(suspendedInside);
    EXPECT_EQ(passes, before) << "a poll never runs inside a communication wait";
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes > before; }, 2000));
    loop.stop();
}

TEST(CommunicationWait, DeadlineOnTheVirtualClock) {
    clk::VirtualClock vc(false);
    clk::Deadline deadline(vc, 100s);
    // Time moves only when told: a timer moves it past the deadline.
    QTimer::singleShot(30, [&] { vc.advance(101s); });
    bool ok = waitWithoutInput([] { return false; }, deadline);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(deadline.expired());
    // Already done: no loop at all.
    EXPECT_TRUE(waitWithoutInput([] { return true; }, clk::Deadline(vc, 0s)));
}

// A wait woken by a port: characters it leaves unread keep the descriptor readable, and
// the wait still ends the moment `done` holds (here: more characters came), keeps the
// windows' timers running meanwhile, and a hung-up descriptor ends it at its deadline.
TEST(CommunicationWait, WakeDescriptorWithCharactersLeftUnread) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto unread = [&] { return unreadOn(fds[0]); };
    ASSERT_EQ(::write(fds[1], "a", 1), 1);  // an earlier echo, counted, never read
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The rest of the answer comes once the windows have had a few turns.
        if (++ticks == 5) {
            ASSERT_EQ(::write(fds[1], "bc", 2), 2);
        }
    });
    tick.start(1);
    EXPECT_TRUE(waitWithoutInput([&] { return unread() >= 3; }, clk::Deadline(clk::system(), 10s),
                                 5ms, fds[0]));
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(unread(), 3) << "the wait reads nothing itself";
    tick.stop();

    // The other end gone: the descriptor signals for good, `done` never holds.
    ::close(fds[1]);
    char drain[8];
    ASSERT_EQ(::read(fds[0], drain, sizeof drain), 3);
    clk::VirtualClock vc(false);
    clk::Deadline deadline(vc, 100s);
    QTimer::singleShot(30, [&] { vc.advance(101s); });
    EXPECT_FALSE(waitWithoutInput([] { return false; }, deadline, 5ms, fds[0]));
    EXPECT_FALSE(waitWithoutInput([] { return false; }, clk::Deadline(clk::system(), 50ms), 5ms, fds[0]));
    ::close(fds[0]);
}

// A wait woken by a descriptor that signals arrivals (the port's arrival watch: readable
// once new characters came, quiet again once `done` took the news) ends when `done` holds,
// and the windows' timers run meanwhile although characters wait unread on the line.
TEST(CommunicationWait, WakeDescriptorThatSignalsArrivals) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(watch, 0);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ASSERT_EQ(::epoll_ctl(watch, EPOLL_CTL_ADD, fds[0], &ev), 0);
    auto unread = [&] { return unreadOn(fds[0]); };
    ASSERT_EQ(::write(fds[1], "a", 1), 1);  // an earlier echo, counted, never read
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (++ticks == 5) {
            ASSERT_EQ(::write(fds[1], "b", 1), 1);
        }
        if (ticks == 10) {
            ASSERT_EQ(::write(fds[1], "c", 1), 1);
        }
    });
    tick.start(1);
    EXPECT_TRUE(waitWithoutInput(
        [&] {
            epoll_event taken{};
            while (::epoll_wait(watch, &taken, 1, 0) > 0) {
            }
            return unread() >= 3;
        },
        clk::Deadline(clk::system(), 10s), 5ms, watch));
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(unread(), 3) << "the wait reads nothing itself";
    tick.stop();
    ::close(watch);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Waits on one descriptor share its notifier, made once: a wait nested in another (a window
// message that waits in turn) gets the wake-ups while it runs, and the outer wait gets them
// back and ends when its own condition holds.
TEST(CommunicationWait, NestedWaitsOnOneDescriptorShareItsNotifier) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto unread = [&] { return unreadOn(fds[0]); };
    auto notifiers = [&] {
        int n = 0;
        for (auto* sn : QCoreApplication::instance()->findChildren<QSocketNotifier*>())
            if (sn->socket() == fds[0]) ++n;
        return n;
    };
    bool innerEnded = false, innerHeld = false;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        if (ticks == 3) {
            ASSERT_EQ(::write(fds[1], "a", 1), 1);
            // A message that waits in turn, for the next character.
            QTimer::singleShot(0, [&] {
                innerHeld = waitWithoutInput([&] { return unread() >= 2; }, clk::Deadline(clk::system(), 10s),
                                             5ms, fds[0]);
                innerEnded = true;
            });
        }
        if (ticks == 8) ASSERT_EQ(::write(fds[1], "b", 1), 1);
        if (innerEnded && ticks >= 12 && unread() == 2) ASSERT_EQ(::write(fds[1], "c", 1), 1);
    });
    tick.start(1);
    // Looked at only when the descriptor wakes it (its own look comes after 10 s; an outer
    // wait left without wake-ups would still be waiting when the bound below passes).
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { ADD_FAILURE() << "the outer wait got no wake-up back"; });
    bound.start(5000);
    EXPECT_TRUE(waitWithoutInput([&] { return innerEnded && unread() >= 3; }, clk::Deadline(clk::system(), 20s),
                                 std::chrono::milliseconds(10000), fds[0]));
    bound.stop();
    tick.stop();
    EXPECT_TRUE(innerHeld);
    EXPECT_EQ(unread(), 3);
    EXPECT_TRUE(waitWithoutInput([&] { return unread() >= 3; }, clk::Deadline(clk::system(), 1s), 5ms, fds[0]));
    EXPECT_EQ(notifiers(), 1) << "one notifier for the descriptor, whatever the number of waits";
    ::close(fds[0]);
    ::close(fds[1]);
}

// A screen whose first show runs an exchange (an opener's page preset): its activation waits
// for the exchange's end, and its poll then turns in its own loop, whichever loop started it.
TEST(Screen, ActivationInsideAFirstShowWaitStillPolls) {
    TestScreen s;
    bool waited = false;
    bool activatedInsideWait = false;
    struct FirstShow : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && onShow) {
                auto f = std::move(onShow);
                onShow = nullptr;
                f();
            }
            return false;
        }
    } firstShow;
    firstShow.onShow = [&] {
        // The page's exchange: a communication wait of a few event-loop turns.
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(2);
        waitWithoutInput([&] { return turns >= 10; }, clk::Deadline(clk::system(), 5s));
        waited = true;
    };
    s.installEventFilter(&firstShow);
    s.onActivate = [&] {
        activatedInsideWait = communicationWaiting();
        s.poll().setInterval(5);
        s.startPolling();
    };
    s.onPass = [&] {
        if (s.poll().passes() == 4) s.unload();
    };
    watchdog(s);
    s.showModal();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(activatedInsideWait);
    EXPECT_EQ(s.poll().passes(), 4) << "the poll turns while the screen is open";
}

// The first pass runs as the loop starts, not one interval later.
TEST(PollLoop, FirstPassAtOnceThenEveryInterval) {
    int passes = 0;
    PollLoop loop([&] { ++passes; });
    loop.setInterval(24 * 3600 * 1000);
    loop.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes == 1; }, 5000));
    // Whatever timer is due runs when the events are processed: a second immediate pass would.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 1);
    loop.stop();
    loop.setStartsWithPass(false);
    loop.start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 1) << "held back";
    loop.stop();
}

// A message box that opens inside a communication wait (a window message that ran there) is
// answered by the user's click; the wait under it then ends, and a poll of the window below
// runs neither during the box nor during the wait.
TEST(CommunicationWait, ABoxOpenedInsideItTakesTheUsersClick) {
    QWidget owner;
    int passes = 0;
    PollLoop loop([&] { ++passes; }, &owner);
    loop.setInterval(5);
    bool answered = false;
    int passesInside = -1;
    QTimer::singleShot(10, [&] {
        QDialog box;
        box.setModal(true);
        auto* ok = new QPushButton("OK", &box);
        QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
        QTimer::singleShot(20, &box, [&, ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        answered = box.exec() == QDialog::Accepted;
    });
    loop.start();
    const int before = passes;
    waitWithoutInput([&] { return answered; }, clk::Deadline(clk::system(), 10s));
    passesInside = passes - before;
    EXPECT_TRUE(answered);
    EXPECT_EQ(passesInside, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes > before; }, 5000));
    loop.stop();
}

// What waits for the line runs once the exchange holding it has ended, in the order it was
// queued, and only while its context lives; a poll loop's first pass held back by an
// exchange follows the exchange's end at once (events posted, no timer to fall due).
TEST(LineFree, JobsHeldByAWaitRunAfterItInOrder) {
    std::vector<std::string> ran;
    int passes = 0;
    PollLoop loop([&] { ++passes; });
    loop.setInterval(24 * 3600 * 1000);
    auto gone = std::make_unique<QObject>();
    QObject alive;
    bool ranInside = false;
    bool queued = false;
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start(1);
    waitWithoutInput(
        [&] {
            if (!queued && turns >= 1) {
                queued = true;
                whenLineFree(&alive, [&] { ran.push_back("first"); });
                whenLineFree(gone.get(), [&] { ran.push_back("gone"); });
                whenLineFree(&alive, [&] { ran.push_back("second"); });
                gone.reset();
                loop.start();  // its first tick falls inside the wait
            }
            ranInside = ranInside || !ran.empty() || passes > 0;
            return queued && turns >= 12;
        },
        clk::Deadline(clk::system(), 5s));
    tick.stop();
    EXPECT_FALSE(ranInside) << "nothing that waits for the line runs inside the exchange";
    EXPECT_EQ(passes, 0);
    for (int i = 0; i < 6 && (ran.size() < 2 || passes == 0); ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(passes, 1) << "the first pass follows the wait's end, not a retry a moment later";
    loop.stop();
}

// A job that opens a modal loop leaves the jobs behind it their turn inside that loop.
TEST(LineFree, AJobsModalLoopRunsTheJobsBehindIt) {
    QObject context;
    bool secondInsideFirst = false;
    bool inFirst = false;
    whenLineFree(&context, [&] {
        inFirst = true;
        QEventLoop nested;
        QTimer::singleShot(2000, &nested, &QEventLoop::quit);  // bound for a failing test
        whenLineFree(&context, [&] { nested.quit(); });
        QTimer::singleShot(0, &nested, [&] {});
        nested.exec();
        inFirst = false;
    });
    whenLineFree(&context, [&] { secondInsideFirst = inFirst; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondInsideFirst; }, 5000));
}

// Input held during a communication wait goes, after it, only where it can still be taken.
// Two presses of a menu item's letter, typed while the menu is open and a wait holds the
// input: the first runs the item (which waits in turn, as a screen's loading does) and
// closes the menu; the second finds the menu closed and runs nothing.
TEST(CommunicationWait, AMenuClosedByTheFirstHeldKeyTakesNoMore) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    menu.addAction(QStringLiteral("&Terminal"));
    QAction* item = menu.addAction(QStringLiteral("&Monitor"));
    int runs = 0;
    int runsInsideItsWait = 0;
    QObject::connect(item, &QAction::triggered, [&] {
        const int mine = ++runs;
        int turns = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start();
        waitWithoutInput([&] { return turns >= 10; }, clk::Deadline(clk::system(), 5s));
        if (runs != mine) ++runsInsideItsWait;
    });
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    bool typed = false;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(&menu, Qt::Key_M);
        QTest::keyClick(&menu, Qt::Key_M);
        typed = true;
    });
    waitWithoutInput([&] { return typed; }, clk::Deadline(clk::system(), 5s));
    EXPECT_TRUE(typed);
    EXPECT_EQ(runs, 0) << "held during the wait";
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0 && !menu.isVisible(); }, 5000));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1) << "the item ran once";
    EXPECT_EQ(runsInsideItsWait, 0);
    EXPECT_FALSE(menu.isVisible());
}

// Two clicks held for a button whose click opens a modal window: the first opens it; the
// second, for the window now under it, is not handed to the button behind its back.
TEST(CommunicationWait, AClickHeldForAWindowNowUnderAModalOneGoesNowhere) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Open"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int opened = 0;
    int openedInside = 0;
    bool inside = false;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++opened;
        if (inside) ++openedInside;
        QDialog box(&window);
        box.setModal(true);
        int turns = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, &box, [&] {
            if (++turns >= 20) box.accept();
        });
        turn.start();
        inside = true;
        box.exec();
        inside = false;
    });
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        clicked = true;
    });
    waitWithoutInput([&] { return clicked; }, clk::Deadline(clk::system(), 5s));
    EXPECT_EQ(opened, 0) << "held during the wait";
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened > 0 && !inside; }, 5000));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(openedInside, 0) << "no second window over the first";
    // A click once nothing holds it opens the window again: the button is still the user's.
    QTimer::singleShot(0, [&] { QTest::mouseClick(button, Qt::LeftButton); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 2 && !inside; }, 5000));
}

// A held click for a window that is still there and free goes to it, in order.
TEST(CommunicationWait, HeldClicksStillReachAWindowThatCanTakeThem) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Count"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        clicked = true;
    });
    waitWithoutInput([&] { return clicked; }, clk::Deadline(clk::system(), 5s));
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 2; }, 5000));
}

// A wait run by another loop (the device API's calls): while a ForeignWait lives it counts as
// a communication wait, its serve() turns run timers and paint but hold the user's clicks,
// and the clicks reach their window, in order, once it has ended.
TEST(CommunicationWait, AForeignWaitServesTheWindowsAndHoldsInputUntilItEnds) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Count"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    int ticks = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (++ticks == 3) {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    tick.start();
    {
        ForeignWait wait;
        EXPECT_TRUE(communicationWaiting());
        const auto until = std::chrono::steady_clock::now() + 2s;
        // The other loop's turns, one after another until the timer has run ten times.
        while (ticks < 10 && std::chrono::steady_clock::now() < until) wait.serve();
        EXPECT_GE(ticks, 10);
        EXPECT_EQ(clicks, 0) << "held during the wait";
    }
    tick.stop();
    EXPECT_FALSE(communicationWaiting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 2; }, 5000));
}

// The window system's input that came during a communication wait stays in its queue and
// reaches the windows after it, each event aimed at the window it was meant for when it
// came. A double click on a menu item: the first click runs the item and closes the menu,
// and the second, aimed at the menu's window while it was still up, finds it closed. It runs
// nothing (an idle program's second click would have gone to the window under the pointer):
// a check-mark item flips once. Input sent straight to a widget is not the window system's
// and still goes through.
TEST(CommunicationWait, AMenuClosedByTheFirstClickOfADoubleClickTakesNotTheSecond) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    menu.addAction(QStringLiteral("&Communications"));
    QAction* item = menu.addAction(QStringLiteral("Display com. startup"));
    item->setCheckable(true);
    int runs = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++runs; });
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QWindow* menuWindow = menu.windowHandle();
    ASSERT_NE(menuWindow, nullptr);
    const QPoint at = menu.actionGeometry(item).center();
    // The exchange the double click came in; then the window system hands the clicks on.
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start();
    waitWithoutInput([&] { return turns >= 3; }, clk::Deadline(clk::system(), 5s));
    turn.stop();
    QTest::mouseDClick(menuWindow, Qt::LeftButton, {}, at);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(runs, 1) << "the item ran once";
    EXPECT_TRUE(item->isChecked()) << "the mark flipped once";

    // The menu opened again takes a click as before.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {}, menu.actionGeometry(item).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 2 && !menu.isVisible(); }, 5000));
    EXPECT_FALSE(item->isChecked());

    // A widget whose window is hidden still takes input sent to it directly.
    QWidget hidden;
    auto* button = new QPushButton(QStringLiteral("Count"), &hidden);
    button->resize(80, 30);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// ---- a screen comes on the screen once its first reads are done ----------------------------

namespace {

// Whether the window system has the screen's window on the screen (mapped), not only shown for
// the program.
bool onTheScreen(const QWidget& w) {
    return w.isVisible() && !w.testAttribute(Qt::WA_DontShowOnScreen) && w.windowHandle() &&
           w.windowHandle()->isVisible();
}

} // namespace

// The activation and the poll's first pass run while the screen is shown for the program
// (its controls visible, it is the modal window) but not on the screen, under the hourglass
// whatever pointer they set; then it comes on the screen, once, and the program's pointer
// shows again.
TEST(ScreenOutOfSight, ComesOnTheScreenOnceItsActivationAndFirstPassAreDone) {
    TestScreen s;
    auto* control = new QPushButton(QStringLiteral("Close"), &s);
    std::vector<std::string> seen;
    auto look = [&](const char* at) {
        seen.push_back(std::string(at) + (s.isVisible() ? " visible" : "") + (control->isVisible() ? " control" : "") +
                       (QApplication::activeModalWidget() == &s ? " modal" : "") + (onTheScreen(s) ? " mapped" : "") +
                       (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor
                            ? " hourglass"
                            : ""));
    };
    int passes = 0;
    s.onActivate = [&] {
        // What a screen's activation does at its end: the pointer back to the default.
        setMousePointer(MousePointer::Default);
        look("activate");
        s.startPolling();
    };
    QTimer after;
    QObject::connect(&after, &QTimer::timeout, &s, [&] {
        if (s.outOfSight()) return;
        after.stop();
        look("after");
        s.unload();
    });
    s.onPass = [&] {
        if (++passes == 1) {
            look("first pass");
            after.start(1);
        }
    };
    watchdog(s);
    s.showModal();
    EXPECT_EQ(seen, (std::vector<std::string>{"activate visible control modal hourglass",
                                              "first pass visible control modal hourglass",
                                              "after visible control modal mapped"}));
    EXPECT_EQ(mousePointer(), MousePointer::Default);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A box the activation opens over the screen (a question, a wizard's guidance) has its screen
// on the screen under it; a window elsewhere (the opener's) does not bring the screen.
TEST(ScreenOutOfSight, ABoxItOpensBringsItFirst) {
    QDialog owner;
    owner.show();
    TestScreen s(&owner);
    bool mappedUnderTheBox = false, boxShown = false;
    s.onActivate = [&] {
        QDialog elsewhere(&owner);
        QTimer::singleShot(0, &elsewhere, [&] { elsewhere.accept(); });
        elsewhere.exec();
        EXPECT_FALSE(onTheScreen(s)) << "a window not of the screen's own leaves it out of sight";
        QDialog box(&s);
        QTimer::singleShot(0, &box, [&] {
            boxShown = true;
            mappedUnderTheBox = onTheScreen(s);
            box.accept();
        });
        box.exec();
        s.unload();
    };
    watchdog(s);
    s.showModal();
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(mappedUnderTheBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A screen that shows its work as it goes is on the screen for its activation; one closed by
// its own activation never comes on the screen and its modal run ends.
TEST(ScreenOutOfSight, ShownAtOnceWhenAskedAndNeverWhenClosedFirst) {
    TestScreen shown;
    shown.setShownAfterFirstReads(false);
    bool mapped = false;
    shown.onActivate = [&] {
        mapped = onTheScreen(shown);
        shown.unload();
    };
    watchdog(shown);
    shown.showModal();
    EXPECT_TRUE(mapped);

    TestScreen closed;
    bool everMapped = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] { everMapped = everMapped || onTheScreen(closed); });
    look.start(1);
    closed.onActivate = [&] { closed.unload(); };
    watchdog(closed);
    closed.showModal();
    EXPECT_FALSE(everMapped);
    EXPECT_FALSE(closed.isVisible());
    EXPECT_EQ(closed.log.back(), "unload");
}

// A screen opened by work that runs inside a communication wait (a timer's, a window message's)
// cannot read before that wait has ended, which is after the screen closes: kept out of sight
// for its reads it would never come on the screen, and the program would sit under a modal
// window no one can see or close. It comes on the screen at once, a click on its Close closes
// it while the wait still runs, and the wait then ends as it would have.
TEST(ScreenOutOfSight, OpenedInsideAWaitIsOnTheScreenAndClosesWithAClick) {
    TestScreen s;
    auto* close = new QPushButton(QStringLiteral("Close"), &s);
    QObject::connect(close, &QPushButton::clicked, &s, [&s] { s.unload(); });
    bool mapped = false, closed = false;
    s.onActivate = [&] { ADD_FAILURE() << "activated inside the wait"; };
    watchdog(s);
    QTimer::singleShot(20, [&] {
        QTimer::singleShot(50, &s, [&] {
            mapped = onTheScreen(s);
            QTest::mouseClick(close, Qt::LeftButton);
        });
        s.showModal();
        closed = !s.isVisible() && !s.isLoaded();
    });
    bool answered = false;
    QTimer::singleShot(300, [&] { answered = true; });
    EXPECT_TRUE(waitWithoutInput([&] { return answered && closed; },
                                 tunedeck::clock::Deadline(tunedeck::clock::system(), std::chrono::seconds(10))));
    EXPECT_TRUE(mapped);
    EXPECT_TRUE(closed);
    EXPECT_EQ(s.log.back(), "unload");
}

// First reads that take longer than the moment a screen is kept out of sight (a slow line, a
// drive that does not answer) have it come on the screen while they still run, once, under
// the hourglass; the program's own pointer shows again once they are done.
TEST(ScreenOutOfSight, ComesOnTheScreenWhileSlowFirstReadsRun) {
    const auto programs = Screen::outOfSightAtMost();
    EXPECT_EQ(programs, std::chrono::seconds(15));
    Screen::setOutOfSightAtMost(std::chrono::milliseconds(600));
    struct Restore {
        std::chrono::milliseconds was;
        ~Restore() { Screen::setOutOfSightAtMost(was); }
    } restore{programs};
    TestScreen s;
    bool mappedInReads = false, hourglassInReads = false;
    int maps = 0;
    bool was = false;
    // Looked at every millisecond and once more before the screen closes: on a busy machine
    // the screen may come on the screen at the very end of a read's wait, before the timer's
    // next turn.
    auto lookNow = [&] {
        const bool now = onTheScreen(s);
        if (now && !was) ++maps;
        was = now;
        return now;
    };
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, lookNow);
    look.start(1);
    const auto opened = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration mappedAfter{};
    s.onActivate = [&] {
        setMousePointer(MousePointer::Default);
        // One slow read after another, as a page of values read from a drive that answers late.
        for (int i = 0; i < 8 && !mappedInReads; ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            waitWithoutInput([&] { return std::chrono::steady_clock::now() >= until; },
                             clk::Deadline(clk::system(), std::chrono::seconds(5)));
            if (lookNow()) {
                mappedInReads = true;
                mappedAfter = std::chrono::steady_clock::now() - opened;
                hourglassInReads = QGuiApplication::overrideCursor() &&
                                   QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            }
        }
        s.unload();
    };
    watchdog(s);
    s.showModal();
    EXPECT_TRUE(mappedInReads) << "on the screen while its reads still ran";
    EXPECT_GE(mappedAfter, Screen::outOfSightAtMost());
    EXPECT_EQ(maps, 1);
    EXPECT_TRUE(hourglassInReads);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
