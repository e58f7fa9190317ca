// Communication waits through the program's idle hook: the windows paint and timers run
// while user input is held until the wait ends.
#include "comm/comm_library.h"
#include "comm/idle.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "context/waits.h"
#include "controller_sim.h"
#include "platform/clock.h"
#include "testkit/testkit.h"

#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace tunedeck::configurator {
namespace {

using namespace std::chrono_literals;

// A window that counts its paints.
struct PaintCounter : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

class WaitsTest : public testkit::ScreenFixture {
protected:
    // The scoped clock and the simulator refer to vclock, so it is declared first and destroyed
    // last.
    clock::VirtualClock vclock{true, 150ms};
    clock::ScopedClock scopedClock{vclock};
    test::ControllerSim sim;
    std::unique_ptr<ScopedVqApi> scopedApi;

    void SetUp() override {
        ScreenFixture::SetUp();
        sim.clock = &vclock;
        // The simulator's API goes in after the base fixture is up, and TearDown takes it out
        // before the base goes down.
        scopedApi = std::make_unique<ScopedVqApi>(sim.api());
        g.gCurrentDevice = test::ControllerSim::kAxis;
        g.gControllerType = kSercosDrive;
        g.gCommMode = kOnLine;
    }
    void TearDown() override {
        scopedApi.reset();
        ScreenFixture::TearDown();
    }
};

TEST_F(WaitsTest, AHundredSecondProcedureKeepsTheWindowAliveAndHoldsClicks) {
    // The drive saves for 100 s of the controller's time: polls of 50 ms each, paced.
    sim.commandTime = 50ms;
    // Each poll costs 50 ms plus the pause kProcedurePollMs. The division drops its remainder, so
    // one more poll is added to keep the whole at 100 s or longer, as the elapsed check below
    // demands.
    sim.procedures[264] = {100000 / (50 + TD3Routines::kProcedurePollMs) + 1, false};
    PaintCounter window;
    window.resize(100, 50);
    window.show();
    QPushButton button(QStringLiteral("Stop"), &window);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The -1 tells a click that was never made from one that was held, which leaves 0.
    int ticks = 0, paintsBefore = window.paints, clicksInside = -1;
    QTimer timer;
    timer.setInterval(0);  // runs on every pass of the event loop
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        window.update();
        if (ticks == 3) {
            // mouseClick delivers at once, so without the holding, clicks would already be 1 on
            // the next line.
            QTest::mouseClick(&button, Qt::LeftButton);
            clicksInside = clicks;
        }
    });
    timer.start();
    const auto before = vclock.elapsed();
    // Starts non-zero, so the 0 expected below must have been written by the call.
    int16_t err = 9;
    TD3Routines::ExecuteSercosProcedure(264, "SAVE", err, 1);
    // Read before the event loop runs again, so a click handed on inside the call would show here.
    const int clicksAtEnd = clicks;
    timer.stop();

    EXPECT_EQ(err, 0);
    EXPECT_GE(vclock.elapsed() - before, 100s);
    EXPECT_GE(ticks, 3) << "timers run during the wait";
    EXPECT_GT(window.paints, paintsBefore) << "the window repaints during the wait";
    EXPECT_EQ(clicksInside, 0) << "a click during the wait is held";
    EXPECT_EQ(clicksAtEnd, 0);
    // Delivered once the wait is over.
    EXPECT_TRUE(testkit::eventually([&] { return clicks == 1; }));
}

TEST_F(WaitsTest, PausesBetweenCommandsGoThroughTheHook) {
    int calls = 0;
    // Replaces the real wait: virtual time moves 10 ms a step, so a 500 ms pause ends after about
    // 50 steps.
    auto previous = setIdleHook([&](const std::function<bool()>& done, const clock::Deadline& d, int) {
        ++calls;
        while (!done() && !d.expired()) vclock.advance(10ms);
        return done();
    });
    const auto before = vclock.elapsed();
    TD3Routines::StopMotion();
    // The hook holds calls by reference, so it is taken out before that local goes.
    setIdleHook(previous);
    EXPECT_EQ(calls, 2) << "two half-second pauses";
    EXPECT_GE(vclock.elapsed() - before, 1s);
}

} // namespace
} // namespace tunedeck::configurator
