/*
 * Checks that window messages posted to the queue reach a window procedure while Qt waits, as long
 * as a WinmsgPump exists. The fixture gives each test a new window whose procedure logs into
 * gReceived; the test then creates its pump, posts, and lets a wait deliver. gReceived has no
 * lock: the poster threads only post, and the log is read on the test's own thread.
 */
#include "kit/screen.h"
#include "kit/winmsgpump.h"

#include "platform/winmsg.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tunedeck::kit;
namespace wm = tunedeck::winmsg;
namespace clk = tunedeck::clock;
using namespace std::chrono_literals;

namespace {

constexpr wm::UINT WM_VQ_ASYNC_MESSAGE = wm::WM_USER + 2000;

struct Received {
    wm::UINT msg;
    wm::WPARAM wParam;
    wm::LPARAM lParam;
    // The thread that ran the procedure, not the one that posted.
    uint32_t thread;
};
std::vector<Received> gReceived;

wm::LRESULT recordingProc(wm::HWND hwnd, wm::UINT msg, wm::WPARAM wParam, wm::LPARAM lParam) {
    if (msg == WM_VQ_ASYNC_MESSAGE) {
        gReceived.push_back({msg, wParam, lParam, wm::GetCurrentThreadId()});
        return 0;
    }
    return wm::DefWindowProc(hwnd, msg, wParam, lParam);
}

struct PumpFixture : ::testing::Test {
    wm::HWND hwnd = 0;
    void SetUp() override {
        // The log is global and outlives a test, so the exact counts below depend on this reset.
        gReceived.clear();
        wm::RegisterClass("KitPumpTest", recordingProc);
        hwnd = wm::CreateWindow("KitPumpTest", "handler");
        ASSERT_NE(hwnd, 0u);
    }
    void TearDown() override {
        wm::DestroyWindow(hwnd);
        wm::UnregisterClass("KitPumpTest");
    }
};

} // namespace

TEST_F(PumpFixture, MessagePostedFromAnotherThreadArrivesInTheQtLoop) {
    WinmsgPump pump;
    const uint32_t uiThread = wm::GetCurrentThreadId();
    std::thread poster([this] {
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(wm::PostMessage(hwnd, WM_VQ_ASYNC_MESSAGE, i, 100 * i));
    });
    poster.join();
    // The join guarantees all three posts are done, so an empty log shows that posting alone runs
    // no procedure.
    EXPECT_TRUE(gReceived.empty()) << "nothing runs outside the event loop";
    EXPECT_TRUE(QTest::qWaitFor([] { return gReceived.size() == 3; }, 2000));
    ASSERT_EQ(gReceived.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gReceived[i].wParam, static_cast<wm::WPARAM>(i + 1));
        // Order matters too: entry 2 must hold wParam 3 and lParam 300.
        EXPECT_EQ(gReceived[i].lParam, 100 * (i + 1));
        EXPECT_EQ(gReceived[i].thread, uiThread) << "delivered on the user-interface thread";
    }
    EXPECT_FALSE(wm::HasPendingMessages());
}

TEST_F(PumpFixture, MessagesRunDuringACommunicationWait) {
    WinmsgPump pump;
    std::thread poster([this] {
        // The delay lets the wait below normally start first, so the message arrives in the middle
        // of it.
        std::this_thread::sleep_for(20ms);
        wm::PostMessage(hwnd, WM_VQ_ASYNC_MESSAGE, 7, 0);
    });
    bool got = waitWithoutInput([] { return !gReceived.empty(); }, clk::Deadline(clk::system(), 2s));
    // Joined before the check, since destroying a joinable std::thread ends the program.
    poster.join();
    EXPECT_TRUE(got);
}

TEST_F(PumpFixture, QuitIsReportedAndTakenFromTheQueue) {
    WinmsgPump pump;
    QSignalSpy spy(&pump, &WinmsgPump::quitRequested);
    // Posted ahead of the quit, so the count of 1 below shows that the quit does not swallow
    // earlier messages.
    wm::PostMessage(hwnd, WM_VQ_ASYNC_MESSAGE, 1, 0);
    wm::PostQuitMessage(42);
    EXPECT_TRUE(spy.wait(2000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 42);
    EXPECT_EQ(gReceived.size(), 1u);
    EXPECT_FALSE(wm::HasPendingMessages()) << "the queue does not stay readable";
}
