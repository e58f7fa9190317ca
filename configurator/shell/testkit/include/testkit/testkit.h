// The shared library of the screen tests: what every Qt screen test needs, in one place.
//
//   main            src/main.cpp: a kit::Application (the kit's fault boundary) on the
//                   offscreen platform; declare a test with tunedeck_screen_test() (CMake).
//   ScreenFixture   a gtest fixture: temporary TUNEDECK_HOME, fresh globals, scripted
//                   dialogs (script), a screen registry and a ScreenContext (ctx) whose
//                   openScreen records every opening (openings) and plugs nothing; faults
//                   the kit logs are kept (faults), and a call of an unwired service fails
//                   the test with the service's name; the line printer records each
//                   document (printed).
//   onModal         acts on the next modal window from inside its event loop.
//   withScreenUp    acts on the screen a command opens once it is up, then closes it.
//   eventually      waits (processing events) until a condition holds.
//   OpeningRecorder watches a ScreenRegistry's openings.
//   withScreen      shows a screen modal, acts once its first page is up, then closes it.
//   showAsOpened    loads, presets, shows and activates a screen as an opener leaves it.
//   grab, enter     a form's picture for TUNEDECK_GRAB_DIR; typing into a parameter box.
//   typeOver        typing over a line edit's text with key events.
//   FileSizeLimit   a full disk for the life of the object: no file grows past a size.
//   SimulatorClock  the virtual clock for tests against simulators: it jumps only while the
//                   waiting code is inside a clock wait and every simulator on it (the pty
//                   drive lines) is idle, so a busy machine never times out a drive that is
//                   still answering. Code on it that does not participate keeps the grace.
#pragma once

#include "comm/globals.h"
#include "context/screen_context.h"
#include "context/screen_registry.h"
#include "kit/parambox.h"
#include "kit/screen.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QString>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tunedeck::testkit {

using configurator::ScreenContext;
using configurator::ScreenId;
using configurator::ScreenRegistry;
using Opening = ScreenRegistry::Opening;

// Whether `w` is a screen shown for the program but still kept out of sight (off the screen)
// for its first reads.
inline bool outOfSight(const QWidget& w) {
    const auto* screen = qobject_cast<const kit::Screen*>(&w);
    return screen && screen->outOfSight();
}

// Runs `act` once on the first modal widget of type W on the screen that is not `except`. When none
// appears within `timeoutMs` of real time, the test fails and whatever modal widget is up is
// closed, so a test never hangs. With `onceUp`, `act` waits until the window has come up as
// a user sees it: the events that came with its showing (its activation, which moves the
// focus and with it a list's current entry) are delivered first. A timer runs before the
// window system's events of the same turn of the event loop, so acting at first sight can
// come before them on a busy machine, and the activation then undoes what `act` chose.
template <class W = QWidget>
void onModal(std::function<void(W*)> act, QWidget* except = nullptr, int timeoutMs = 30000,
             bool onceUp = false) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        // On the screen, as a user sees it (not a screen still kept out of sight for its
        // first reads).
        if (modal && modal != except && modal->isVisible() && !outOfSight(*modal) && qobject_cast<W*>(modal)) {
            timer->stop();
            QPointer<QWidget> shown(modal);
            if (onceUp && !modal->isActiveWindow()) QApplication::processEvents();
            if (shown && shown == QApplication::activeModalWidget() && shown->isVisible()) {
                timer->deleteLater();
                act(qobject_cast<W*>(shown.data()));
                return;
            }
            timer->start();  // it went meanwhile: wait for the next one
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << W::staticMetaObject.className() << " appeared";
            if (modal) modal->close();
        }
    });
    timer->start(5);
}

// onModal once the window has come up as a user sees it (see there).
template <class W = QWidget>
void onModalOnceUp(std::function<void(W*)> act, QWidget* except = nullptr, int timeoutMs = 30000) {
    onModal<W>(std::move(act), except, timeoutMs, true);
}

// Runs `open` (what opens a screen modal: a command of the main window, an opening by id)
// and, from the screen's own event loop, `act` once on it when it is up as the user finds it:
// the active modal window, shown, out of the sight it is kept in for its first reads, and no
// communication waiting. The screen is closed afterwards, whatever `act` found. False when no
// screen came up.
bool withScreenUp(const std::function<void()>& open, const std::function<void(kit::Screen&)>& act);

class SimulatorClock : public clock::VirtualClock {
public:
    explicit SimulatorClock(clock::Duration grace = std::chrono::milliseconds(150))
        : VirtualClock(true, grace) {
        setJumpWhenIdle(true);
    }
};

// How well a label's text reads on the background it is drawn on: the contrast ratio of the
// two colours' relative luminances (1 for none, 21 for black on white; 4.5 reads well).
double readability(const QWidget& label);

// While it lives, no file of the process grows past `bytes`, as on a full disk: a write past
// the limit fails with the system's "File too large" (and no signal ends the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int);
};

// Processes events until `condition` holds or `bound` of real time passed (generous: the
// machine is shared); returns the last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

// Shows `screen` modal with `page` preset (kNoPagePreset: none) and runs `act` once, from
// the screen's own event loop, when its activation has filled the page and started the poll
// loop (never from inside a communication wait); then unloads it. The poll loop itself is
// held back: a test runs its passes. Fails the test when `act` never ran.
template <class S>
void withScreen(S& screen, int16_t page, const std::function<void(std::type_identity_t<S>&)>& act) {
    screen.poll().setInterval(24 * 3600 * 1000);
    screen.poll().setStartsWithPass(false);
    QTimer timer;
    bool done = false;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (done || !screen.isVisible() || !screen.poll().isActive() || screen.poll().suspended()) return;
        if (QApplication::activeModalWidget() != &screen) return;
        done = true;
        timer.stop();
        act(screen);
        screen.unload();
    });
    timer.start(5);
    configurator::showScreen(screen, page);
    EXPECT_TRUE(done);
}

// Opens `s` as the program does: loads it and, when it stays loaded, presets `page` (none
// when negative), shows it and runs its first activation (S makes Form_Activate public: a
// test's subclass). Its poll loop is stopped: the test runs the passes itself. False when the
// screen refused to load.
template <class S>
bool showAsOpened(S& s, int16_t page) {
    s.load();
    if (!s.isLoaded()) return false;
    if (page >= 0) s.presetPage(page);
    s.show();
    s.Form_Activate();
    s.poll().stop();
    return true;
}

// Saves a picture of `w` as <name>.png in TUNEDECK_GRAB_DIR when that is set (to look at
// a form's layouts), else does nothing.
inline void grab(QWidget& w, const std::string& name) {
    if (const char* dir = std::getenv("TUNEDECK_GRAB_DIR"))
        w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromStdString(name) + ".png");
}

// Types `text` into a parameter box and presses Enter, as a user sends a value.
inline void enter(kit::ParameterBox* box, const char* text) {
    box->setText(QString::fromLatin1(text));
    box->pressEnter();
}

// Types `text` over what a line edit holds, as a person does: the box takes the focus, Ctrl+A
// selects its text, Delete clears it and the keys type the new text, each an input event.
// Nothing is pressed after it (the caller presses Enter, leaves the box or clicks a button).
inline void typeOver(QLineEdit* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// Records every opening of a registry (through its observer seam) while it lives.
class OpeningRecorder {
public:
    explicit OpeningRecorder(ScreenRegistry& registry);
    ~OpeningRecorder();
    OpeningRecorder(const OpeningRecorder&) = delete;
    OpeningRecorder& operator=(const OpeningRecorder&) = delete;

    const std::vector<Opening>& openings() const { return openings_; }
    void clear() { openings_.clear(); }

private:
    ScreenRegistry& registry_;
    ScreenRegistry::Observer previous_;
    std::vector<Opening> openings_;
};

// A temporary TUNEDECK_HOME for the life of the object.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path savedCwd_;
};

class ScreenFixture : public ::testing::Test {
protected:
    ScreenFixture();
    ~ScreenFixture() override;
    void SetUp() override;
    void TearDown() override;

    // Message boxes shown so far.
    std::vector<dialogs::MessageBoxRequest> boxes() const {
        return script->requestsOf<dialogs::MessageBoxRequest>();
    }
    // The openings asked for through ctx.open / ctx.shell.openScreen / the registry.
    const std::vector<Opening>& openings() const { return recorder.openings(); }
    // The documents given to the line printer (ctx.shell.printLines), a line each; with
    // printerFails set the printer takes nothing and reports the failure.
    std::vector<std::vector<std::string>> printed;
    bool printerFails = false;

    std::unique_ptr<TemporaryHome> home;
    std::shared_ptr<dialogs::ScriptedProvider> script = std::make_shared<dialogs::ScriptedProvider>();
    configurator::Globals& g = configurator::globals();
    ScreenRegistry registry;
    ScreenContext ctx{registry};
    OpeningRecorder recorder{registry};
    // Lines the kit logged as faults (a throwing handler, an unwired service).
    std::vector<std::string> faults;
    // Unwired services called (each also failed the test unless expectUnwired is set).
    std::vector<std::string> unwired;
    bool expectUnwired = false;

private:
    std::unique_ptr<dialogs::ScopedProvider> scopedScript_;
};

} // namespace tunedeck::testkit
