/*
 * Gives each screen test its own surroundings, and helpers that work through the Qt event loop.
 * SetUp points the program's hooks for dialogs, faults, unwired services and printing at the
 * fixture's members, so what a screen does ends up in lists the test can compare. TearDown takes
 * the kit's hooks back while those members still exist. The modal helper acts from a timer,
 * because the call that opens a modal window returns only once that window has closed.
 */
#include "testkit/testkit.h"

#include "context/waits.h"
#include "kit/boundary.h"
#include "kit/guards.h"
#include "kit/service.h"

#include <QCoreApplication>
#include <QPalette>
#include <QWidget>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tunedeck::testkit {

// How well a label's text reads on the background it is drawn on: the contrast ratio of the
// two colours' relative luminances (1 for none, 21 for black on white; 4.5 reads well).
double readability(const QWidget& label) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Both colours come from the palette's Active group, whatever state the window is in, and not
    // from painted pixels.
    const double a = luminance(label.palette().color(QPalette::Active, label.foregroundRole()));
    const double b = luminance(label.palette().color(QPalette::Active, QPalette::Window));
    // The 0.05 keeps the divisor above zero and sets the top of the range: 1.05 / 0.05 = 21. Mid
    // grey (0.5 per channel) has luminance 0.214, so on white it gives 1.05 / 0.264, about 4.0.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (condition()) return true;
        // Asks once more, since the condition may have come true after the check above.
        if (t.elapsed() > bound.count()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool withScreenUp(const std::function<void()>& open, const std::function<void(kit::Screen&)>& act) {
    bool done = false;
    QTimer timer;
    timer.setInterval(10);
    // A tick that finds no ready screen just returns and the next one looks again; if open returns
    // first, the timer ends with this call and the answer is false.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* s = qobject_cast<kit::Screen*>(QApplication::activeModalWidget());
        if (!s || !s->isVisible() || s->outOfSight() || kit::communicationWaiting()) return;
        timer.stop();
        done = true;
        // Closing from a destructor ends the modal loop even when act throws.
        struct Closer {
            kit::Screen* s;
            ~Closer() { s->close(); }
        } closer{s};
        act(*s);
    });
    timer.start();
    open();
    return done;
}

OpeningRecorder::OpeningRecorder(ScreenRegistry& registry) : registry_(registry) {
    previous_ = registry_.setObserver([this](const Opening& o) {
        openings_.push_back(o);
        if (previous_) previous_(o);
    });
}

// Puts back the observer found at construction, so recorders sharing a registry must go in reverse
// order of creation.
OpeningRecorder::~OpeningRecorder() { registry_.setObserver(previous_); }

TemporaryHome::TemporaryHome() : savedCwd_(std::filesystem::current_path()) {
    char tmpl[] = "/tmp/tunedeck-screen-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    ::setenv("TUNEDECK_HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    std::error_code ec;
    // Steps out of the folder before it is deleted, in case the test had moved into it.
    std::filesystem::current_path(savedCwd_, ec);
    std::filesystem::remove_all(path_, ec);
    ::unsetenv("TUNEDECK_HOME");
}

ScreenFixture::ScreenFixture() = default;
ScreenFixture::~ScreenFixture() = default;

void ScreenFixture::SetUp() {
    home = std::make_unique<TemporaryHome>();
    configurator::resetGlobals();
    kit::gSuppressEvents() = 0;
    scopedScript_ = std::make_unique<dialogs::ScopedProvider>(script);
    script->onScriptError([](const std::string& e) { ADD_FAILURE() << e; });
    kit::setFaultLog([this](const std::string& line) { faults.push_back(line); });
    kit::setUnwiredServiceObserver([this](const std::string& name) {
        unwired.push_back(name);
        if (!expectUnwired) ADD_FAILURE() << "a screen called the service \"" << name << "\", which is not wired";
    });
    // Openings go to the registry: plugged screens open, others are only recorded.
    ctx.shell.openScreen = [this](QWidget* owner, ScreenId id, int16_t page) {
        return registry.show(owner, id, page);
    };
    registry.setFallback([](QWidget*, const QString&, int16_t) {});
    ctx.shell.printLines = [this](const std::vector<std::string>& lines) {
        // Read at each call, so a test can switch the failure on midway.
        if (printerFails) return false;
        printed.push_back(lines);
        return true;
    };
    // Communication waits keep the windows alive, as in the program.
    configurator::installIdleHook();
}

void ScreenFixture::TearDown() {
    configurator::removeIdleHook();
    registry.setFallback({});
    // This hook and the next hold a pointer to the fixture, so they must not outlive it.
    kit::setUnwiredServiceObserver({});
    kit::setFaultLog({});
    scopedScript_.reset();
    ctx.unbindCommHooks();
    configurator::resetGlobals();
    kit::gSuppressEvents() = 0;
    home.reset();
}

} // namespace tunedeck::testkit
