#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "platform/clock.h"
#include "platform/clock_waits.h"
#include "platform/log.h"
#include "sim/controller.h"
#include "test_support.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;
using lanbox_test::ScriptedLiveness;

namespace {

bool waitUntil(const std::function<bool()>& condition) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > bound) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ControllerLink : public ::testing::Test {
protected:
    void SetUp() override { SetReplyTimeout(1000); }

    LinkSettings settings() {
        LinkSettings s;
        s.commandPort = sim.port();
        s.fallbackPort = lanbox_test::closedPort();
        s.liveness = liveness;
        s.disconnectWait = std::chrono::seconds(2);
        return s;
    }
    std::unique_ptr<CController> connect(std::shared_ptr<AsyncSink> owner = nullptr) {
        int32_t error = -1;
        auto c = std::make_unique<CController>("127.0.0.1", owner, error, settings());
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(sim.waitForConnections(1));
        return c;
    }
    struct Result {
        int rc;
        std::string reply;
        int32_t error;
        int32_t sender;
    };
    Result run(CController& c, std::string_view command) {
        Result r{0, {}, 0, 123};
        r.rc = c.ExecuteCmdResponse(command, r.sender, r.reply, r.error);
        return r;
    }

    sim::SimController sim;
    std::shared_ptr<ScriptedLiveness> liveness = std::make_shared<ScriptedLiveness>(0);
};

sim::ControllerReply text(std::string t, bool error = false) {
    sim::ControllerReply r;
    r.text = std::move(t);
    r.error = error;
    return r;
}

// One reply of each shape: a line, an empty reply, an error, and one long enough for
// three 'D' frames.
std::vector<sim::ControllerReply> replyShapes() {
    return {text("VELTRA MC Ethernet 3.1.4\r\n"), text(""), text("Unknown variable\r\n", true),
            text(std::string(1500, 'q'))};
}

} // namespace

TEST(ReplyTimeoutSetting, HasANonZeroDefaultBeforeAnyDiscovery) {
    EXPECT_EQ(ReplyTimeout(), kDefaultReplyTimeout);
    EXPECT_GT(ReplyTimeout(), 0);
}

TEST_F(ControllerLink, VerIsSentAsTheExactFrameAndAnswered) {
    auto c = connect();
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.reply, "VELTRA MC Ethernet 3.1.4\r\n");
    EXPECT_EQ(r.sender, 0);  // the simulator's replies carry SenderId 0
    ASSERT_EQ(sim.commandFrames().size(), 1u);
    EXPECT_EQ(sim.commandFrames()[0], BuildCommandFrame("VER", 123));
    EXPECT_EQ(sim.commands()[0], "VER");
}

TEST_F(ControllerLink, RepliesAreGatheredUntilThePrompt) {
    struct Case {
        sim::ControllerReply reply;
        std::string expected;
        int32_t error;
    } cases[] = {
        {text("abc"), "abc", 0},
        {text(""), "", 0},
        {text("Unknown variable\r\n", true), "Unknown variable\r\n", kControllerErrorReply},
        {text(std::string(1500, 'q')), std::string(1500, 'q'), 0},  // three 'D' frames
    };
    auto c = connect();
    for (const auto& k : cases) {
        sim.setResponder([&](std::string_view) { return k.reply; });
        const auto r = run(*c, "?x");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.error, k.error);
        EXPECT_EQ(r.reply, k.expected);
    }
}

TEST_F(ControllerLink, FirmwareKeepsAxisVariables) {
    auto c = connect();
    EXPECT_EQ(run(*c, "a1.kp=12.5").reply, "");
    EXPECT_EQ(run(*c, "?a1.kp").reply, "12.5\r\n");
    EXPECT_EQ(run(*c, "?sys.printmode").reply, "0\r\n");
    EXPECT_EQ(run(*c, "nonsense").error, kControllerErrorReply);
}

TEST_F(ControllerLink, SilentControllerTimesOutWith364InVirtualTime) {
    auto c = connect();
    clock::VirtualClock vc;
    clock::ScopedClock scope(vc);
    SetReplyTimeout(60000);
    sim.setFaults({.silence = true});
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, kErrNoKeepAlive);
    EXPECT_GE(vc.elapsed(), std::chrono::milliseconds(60000));
}

TEST_F(ControllerLink, ZeroReplyTimeoutSendsAndReadsNothing) {
    auto c = connect();
    SetReplyTimeout(0);
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");
    EXPECT_EQ(r.sender, 123);
    EXPECT_TRUE(sim.waitForCommands(1));
}

TEST_F(ControllerLink, LeftoverFramesNeverBecomeTheNextReply) {
    auto c = connect();
    sim.sendFrame('D', {'s', 't', 'a', 'l', 'e', 0});
    sim.sendFrame('P', {'-', '-', '>', 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "VELTRA MC Ethernet 3.1.4\r\n");
}

TEST_F(ControllerLink, AsyncFramesGoToTheOwnersSinksNotIntoReplies) {
    auto sinks = std::make_shared<SinkList>();
    std::promise<std::tuple<std::string, int8_t, std::string>> got;
    sinks->Advise([&](std::string_view m, int8_t t, std::string_view ip) {
        got.set_value({std::string(m), t, std::string(ip)});
    });
    auto c = connect(sinks);
    sim.sendAsync('X', "motion done");
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const auto [message, type, ip] = f.get();
    EXPECT_EQ(message, "motion done");
    EXPECT_EQ(type, 'X');
    EXPECT_EQ(ip, "IP:127.0.0.1");
    EXPECT_EQ(LastControllerAddress(), htonl(INADDR_LOOPBACK));

    // Frames of type 'A' and asynchronous frames between reply frames stay out of the reply.
    sim.setResponder([&](std::string_view) {
        sim.sendFrame('A', {6});
        sim.sendAsync('E', "ERROR 12");
        return text("ok");
    });
    EXPECT_EQ(run(*c, "x").reply, "ok");
}

TEST_F(ControllerLink, ThrowingSinkIsLoggedAndSkipsTheRest) {
    log::Capture capture;
    auto sinks = std::make_shared<SinkList>();
    std::atomic<int> second{0};
    sinks->Advise([](std::string_view, int8_t, std::string_view) { throw std::runtime_error("x"); });
    sinks->Advise([&](std::string_view, int8_t, std::string_view) { ++second; });
    sinks->FireAsyncMessage("m", 'D', htonl(INADDR_LOOPBACK));
    EXPECT_EQ(second.load(), 0);
    EXPECT_TRUE(capture.contains("The LanboxControl received an Asynchronous Message but it caused an exception."));
}

TEST_F(ControllerLink, RefusedCommandPortFallsBackAndBothRefusedGives335) {
    LinkSettings s = settings();
    s.commandPort = lanbox_test::closedPort();
    s.fallbackPort = sim.port();
    int32_t error = -1;
    CController c("127.0.0.1", nullptr, error, s);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(c.ConnectedPort(), sim.port());
    EXPECT_EQ(run(c, "VER").reply, "VELTRA MC Ethernet 3.1.4\r\n");

    s.fallbackPort = lanbox_test::closedPort();
    CController refused("127.0.0.1", nullptr, error, s);
    EXPECT_EQ(error, 335);
}

TEST_F(ControllerLink, DisconnectMidReplyEndsTheCommandWith364WithoutHanging) {
    auto c = connect();
    sim.setFaults({.disconnectMidReply = true});
    sim.setResponder([](std::string_view) { return text(std::string(1500, 'q')); });
    const auto started = std::chrono::steady_clock::now();
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, kErrNoKeepAlive);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(c->ReaderRunning());
    // Reconnecting brings the link back.
    sim.setFaults({});
    sim.setResponder([](std::string_view) { return text("back"); });
    EXPECT_EQ(c->Reconnect(), 0);
    EXPECT_EQ(run(*c, "VER").reply, "back");
}

TEST_F(ControllerLink, PartialFrameAndGarbageFloodDoNotHang) {
    auto c = connect();
    {
        clock::VirtualClock vc;
        clock::ScopedClock scope(vc);
        sim.setFaults({.partialFrame = true});
        EXPECT_EQ(run(*c, "VER").error, kErrNoKeepAlive);
    }
    // The flood takes real time to cross loopback: wait for it on the real clock.
    SetReplyTimeout(5000);
    sim.setFaults({.garbageBefore = 200000});
    run(*c, "VER");  // whatever the half frame swallowed
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "VELTRA MC Ethernet 3.1.4\r\n");
}

TEST_F(ControllerLink, SilentControllerIsKeptWhileItAnswersTheLivenessCheck) {
    LinkSettings s = settings();
    s.silenceBeforeCheck = std::chrono::milliseconds(30);
    int32_t error = -1;
    CController c("127.0.0.1", nullptr, error, s);
    ASSERT_EQ(error, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(liveness->calls.load(), 2);
    EXPECT_TRUE(c.ReaderRunning());
    EXPECT_EQ(run(c, "VER").error, 0);

    // It stops answering: the reader ends and a waiting command gives 364 at once.
    sim.setFaults({.silence = true});
    liveness->answer = 1;
    SetReplyTimeout(5000);
    const auto started = std::chrono::steady_clock::now();
    const auto r = run(c, "VER");
    EXPECT_EQ(r.error, kErrNoKeepAlive);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(c.ReaderRunning());
}

TEST_F(ControllerLink, CommandLockWaitRunsOutWith362) {
    auto c = connect();
    clock::VirtualClock vc(false);  // time moves only when the test says so
    clock::ScopedClock scope(vc);
    SetReplyTimeout(600000);
    sim.setFaults({.silence = true});
    const size_t idle = clock::waitsInProgress(vc);
    auto first = std::async(std::launch::async, [&] { return run(*c, "first"); });
    ASSERT_TRUE(sim.waitForCommands(1));
    // The first is in its reply wait (sent is not yet waiting: on a busy machine the
    // second's lock wait could otherwise be taken for the first's reply wait).
    ASSERT_TRUE(waitUntil([&] { return clock::waitsInProgress(vc) > idle; }));
    const size_t waits = clock::waitsInProgress(vc);
    auto second = std::async(std::launch::async, [&] { return run(*c, "second"); });
    // The second waits for the lock (its wait runs from the time it started) before time
    // moves on, however late it started.
    ASSERT_TRUE(waitUntil([&] { return clock::waitsInProgress(vc) > waits; }));
    vc.advance(std::chrono::milliseconds(10001));
    const auto r = second.get();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, kErrMutexTimedOut);
    vc.advance(std::chrono::milliseconds(600001));
    EXPECT_EQ(first.get().error, kErrNoKeepAlive);
    EXPECT_EQ(sim.commands().size(), 1u);  // nothing was sent for the second
}

TEST_F(ControllerLink, SendDataCarriesTheReceiverId) {
    auto c = connect();
    EXPECT_EQ(c->SendData("hello", 77), 0);
    ASSERT_TRUE(sim.waitForCommands(1));
    const auto frame = sim.commandFrames()[0];
    EXPECT_EQ(frame, BuildCommandFrame("hello", 0, 77));
}

TEST_F(ControllerLink, DisconnectEndsTheReaderAndTheSimulatorSeesTheClose) {
    auto c = connect();
    EXPECT_TRUE(c->ReaderRunning());
    EXPECT_EQ(c->Disconnect(), 0);
    EXPECT_FALSE(c->ReaderRunning());
    const auto r = run(*c, "VER");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, 350);  // not connected
}

TEST(Liveness, IcmpEchoOnLoopbackWhenThisProcessMayPing) {
    if (!IcmpLiveness::available()) GTEST_SKIP() << "no ICMP socket for this process";
    IcmpLiveness ping(std::chrono::milliseconds(500), 2);
    EXPECT_EQ(ping.PingController(htonl(INADDR_LOOPBACK)), 0);
}

TEST(Liveness, TcpCheckSeesAListenerOrARefusal) {
    sim::SimController sim;
    TcpLiveness listening(sim.port(), std::chrono::milliseconds(500));
    EXPECT_EQ(listening.PingController(htonl(INADDR_LOOPBACK)), 0);
    TcpLiveness refused(lanbox_test::closedPort(), std::chrono::milliseconds(500));
    EXPECT_EQ(refused.PingController(htonl(INADDR_LOOPBACK)), 0);
}

TEST(ControllerLinks, SeveralControllersOnTheirOwnPortsWorkInParallel) {
    SetReplyTimeout(2000);
    sim::SimController first, second;
    first.setResponder([](std::string_view c) { return text("first:" + std::string(c)); });
    second.setResponder([](std::string_view c) { return text("second:" + std::string(c)); });
    auto sinks1 = std::make_shared<SinkList>();
    auto sinks2 = std::make_shared<SinkList>();
    std::atomic<int> got1{0}, got2{0};
    sinks1->Advise([&](std::string_view, int8_t, std::string_view) { ++got1; });
    sinks2->Advise([&](std::string_view, int8_t, std::string_view) { ++got2; });
    auto make = [](sim::SimController& s, std::shared_ptr<AsyncSink> owner) {
        LinkSettings ls;
        ls.commandPort = s.port();
        ls.fallbackPort = lanbox_test::closedPort();
        ls.liveness = std::make_shared<ScriptedLiveness>(0);
        int32_t error = -1;
        auto c = std::make_unique<CController>("127.0.0.1", owner, error, ls);
        EXPECT_EQ(error, 0);
        return c;
    };
    auto c1 = make(first, sinks1);
    auto c2 = make(second, sinks2);
    auto worker = [](CController& c, std::string prefix) {
        for (int i = 0; i < 20; ++i) {
            int32_t sender = 123, error = 0;
            std::string reply;
            const std::string cmd = "cmd" + std::to_string(i);
            EXPECT_EQ(c.ExecuteCmdResponse(cmd, sender, reply, error), 0);
            EXPECT_EQ(reply, prefix + cmd);
        }
    };
    std::thread t1(worker, std::ref(*c1), "first:");
    std::thread t2(worker, std::ref(*c2), "second:");
    ASSERT_TRUE(second.waitForConnections(1));
    second.sendAsync('D', "only for the second owner");
    t1.join();
    t2.join();
    for (int i = 0; i < 2000 && got2.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(got2.load(), 1);
    EXPECT_EQ(got1.load(), 0);
}

TEST_F(ControllerLink, DataFramesMoveTheReplyDeadlineTranslationErrorsDoNot) {
    auto c = connect();
    sim.setFaults({.silence = true});
    auto payload = [](const std::string& t) {
        std::vector<uint8_t> p(t.begin(), t.end());
        p.push_back(0);
        return p;
    };
    const std::string t1 = "errors found during translation 1";
    const std::string t2 = "errors found during translation 2";
    struct Case {
        std::string first;
        std::string expected;
    } cases[] = {
        // A data frame moves the deadline 10 s on: the frame at 8 s and the prompt still count.
        {"D1", "D1" + t2 + "END"},
        // Translation errors leave it: the reply ends after the frame that came too late.
        {t1, t1 + t2},
    };
    size_t commands = 0;
    for (const auto& k : cases) {
        clock::VirtualClock vc(false);
        clock::ScopedClock scope(vc);
        SetReplyTimeout(5000);
        auto pending = std::async(std::launch::async, [&] { return run(*c, "x"); });
        ASSERT_TRUE(sim.waitForCommands(++commands));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vc.advance(std::chrono::milliseconds(4000));
        sim.sendFrame('D', payload(k.first));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vc.advance(std::chrono::milliseconds(4000));
        sim.sendFrame('D', payload(t2));
        sim.sendFrame('P', payload("END-->"));
        const auto r = pending.get();
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.reply, k.expected);
    }
}

// ---- commands whose reply is handed over by the link ----------------------------------

namespace {

// The results StartCommand handed over, in the order they came.
struct Handed {
    CController::CommandDone done() {
        return [this](CController::CommandResult& r) {
            std::lock_guard<std::mutex> g(m);
            results.push_back(r);
            cv.notify_all();
        };
    }
    bool waitFor(size_t n, std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, wait, [&] { return results.size() >= n; });
    }
    std::vector<CController::CommandResult> taken() {
        std::lock_guard<std::mutex> g(m);
        return results;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<CController::CommandResult> results;
};

std::vector<uint8_t> textPayload(const std::string& t) {
    std::vector<uint8_t> p(t.begin(), t.end());
    p.push_back(0);
    return p;
}

} // namespace

TEST_F(ControllerLink, HandedOverReplyIsWhatAWaitingCallerGets) {
    const auto replies = replyShapes();
    auto c = connect();
    for (const auto& reply : replies) {
        sim.setResponder([&](std::string_view) { return reply; });
        const auto waited = run(*c, "?x");
        Handed h;
        c->StartCommand("?x", 123, h.done());
        ASSERT_TRUE(h.waitFor(1));
        const auto got = h.taken().at(0);
        EXPECT_EQ(got.result, waited.rc);
        EXPECT_EQ(got.errorId, waited.error);
        EXPECT_EQ(got.reply, waited.reply);
        EXPECT_EQ(got.senderId, waited.sender);
    }
    // Without a reply time-out nothing is awaited: handed over at once, on this thread.
    SetReplyTimeout(0);
    Handed h;
    c->StartCommand("VER", 123, h.done());
    ASSERT_EQ(h.taken().size(), 1u);
    EXPECT_EQ(h.taken()[0].result, 0);
    EXPECT_EQ(h.taken()[0].reply, "");
    EXPECT_EQ(h.taken()[0].senderId, 123);
}

TEST_F(ControllerLink, HandedOverReplyEndsAtItsDeadlineWithWhatArrived) {
    clock::VirtualClock vc(false);  // the controller below goes before its clock
    clock::ScopedClock scope(vc);
    auto sinks = std::make_shared<SinkList>();
    std::mutex m;
    std::condition_variable cv;
    int asyncSeen = 0;
    sinks->Advise([&](std::string_view, int8_t, std::string_view) {
        std::lock_guard<std::mutex> g(m);
        ++asyncSeen;
        cv.notify_all();
    });
    auto c = connect(sinks);
    SetReplyTimeout(5000);
    sim.setFaults({.silence = true});
    Handed h;
    c->StartCommand("VER", 123, h.done());
    ASSERT_TRUE(sim.waitForCommands(1));
    sim.sendFrame('D', textPayload("part"), 9);
    // An asynchronous frame behind it shows that the reader has taken the part.
    sim.sendAsync('X', "marker");
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return asyncSeen == 1; }));
    }
    EXPECT_TRUE(h.taken().empty());
    vc.advance(std::chrono::milliseconds(5001));
    ASSERT_TRUE(h.waitFor(1));
    const auto r = h.taken()[0];
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errorId, kErrNoKeepAlive);
    EXPECT_EQ(r.reply, "part");
    EXPECT_EQ(r.senderId, 123);

    // The rest of that reply, coming late, never becomes the next one.
    sim.sendFrame('P', textPayload("-->"));
    sim.sendAsync('X', "marker");
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return asyncSeen == 2; }));
    }
    sim.setFaults({});
    Handed next;
    c->StartCommand("VER", 123, next.done());
    ASSERT_TRUE(next.waitFor(1));
    EXPECT_EQ(next.taken()[0].reply, "VELTRA MC Ethernet 3.1.4\r\n");
    EXPECT_EQ(next.taken()[0].errorId, 0);
}

TEST_F(ControllerLink, HandedOverReplyEndsWhenTheControllerClosesTheLink) {
    clock::VirtualClock vc(false);  // only the link's end can end the command
    clock::ScopedClock scope(vc);
    auto c = connect();
    SetReplyTimeout(600000);
    sim.setFaults({.silence = true});
    Handed h;
    c->StartCommand("VER", 123, h.done());
    ASSERT_TRUE(sim.waitForCommands(1));
    sim.dropConnections();
    ASSERT_TRUE(h.waitFor(1));
    EXPECT_EQ(h.taken()[0].result, -1);
    EXPECT_EQ(h.taken()[0].errorId, kErrNoKeepAlive);
    // The next command opens the link again.
    sim.setFaults({});
    Handed next;
    c->StartCommand("VER", 123, next.done());
    ASSERT_TRUE(next.waitFor(1));
    EXPECT_EQ(next.taken()[0].errorId, 0);
    EXPECT_EQ(next.taken()[0].reply, "VELTRA MC Ethernet 3.1.4\r\n");
}

TEST_F(ControllerLink, ControllerDestroyedWhileACommandWaitsEndsItFirst) {
    SetReplyTimeout(30000);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    sim.setResponder([gate](std::string_view) {
        gate.wait();
        return text("late");
    });
    auto c = connect();
    Handed h;
    c->StartCommand("VER", 123, h.done());
    ASSERT_TRUE(sim.waitForCommands(1));
    auto destroyed = std::async(std::launch::async, [&] { c.reset(); });
    release.set_value();
    destroyed.get();
    // Handed over once, with the controller's own reply, before the controller went.
    const auto got = h.taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(got[0].reply, "late");
}

TEST_F(ControllerLink, CommandsOfSeveralThreadsGoOutOneAtATimeEachWithItsOwnReply) {
    SetReplyTimeout(30000);
    sim.setResponder([&](std::string_view command) {
        // Long enough for three frames: a reply taken by another command would show.
        return text("echo:" + std::string(command) + std::string(1300, '.'));
    });
    auto c = connect();
    constexpr int kThreads = 4, kEach = 25;
    Handed h;
    std::vector<std::thread> threads;
    std::atomic<int> waitedWrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string command = "c" + std::to_string(t) + "." + std::to_string(i);
                const std::string expected = "echo:" + command + std::string(1300, '.');
                if (t == 0) {
                    // A waiting caller among them.
                    if (run(*c, command).reply != expected) ++waitedWrong;
                    continue;
                }
                std::promise<CController::CommandResult> got;
                c->StartCommand(command, 123, [&](CController::CommandResult& r) { got.set_value(r); });
                const auto r = got.get_future().get();
                EXPECT_EQ(r.reply, expected);
                EXPECT_EQ(r.errorId, 0);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(waitedWrong.load(), 0);
    EXPECT_EQ(sim.commands().size(), size_t(kThreads * kEach));
}

// ---- commands whose sender reads the reply itself --------------------------------------

namespace {

// Runs a command whose reply the calling thread reads: the result is handed over once, on
// this thread, before StartCommand returns.
CController::CommandResult readOwnReply(CController& c, std::string_view command) {
    std::vector<CController::CommandResult> got;
    std::thread::id on;
    c.StartCommand(command, 123, [&](CController::CommandResult& r) {
        got.push_back(r);
        on = std::this_thread::get_id();
    }, CController::ReplyReader::Caller);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(on, std::this_thread::get_id());
    return got.empty() ? CController::CommandResult{} : got[0];
}

// Asynchronous messages as the sinks got them, with the thread each came on.
struct AsyncLog {
    std::shared_ptr<SinkList> sinks = std::make_shared<SinkList>();
    AsyncLog() {
        sinks->Advise([this](std::string_view m, int8_t, std::string_view) {
            std::lock_guard<std::mutex> g(lock);
            seen.emplace_back(std::string(m), std::this_thread::get_id());
            cv.notify_all();
        });
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
    std::vector<std::pair<std::string, std::thread::id>> taken() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::thread::id>> seen;
};

} // namespace

// The reply a sender reads is the one a waiting caller gets; asynchronous frames that come
// during it go to the sinks in their order before the reply is handed over; afterwards the
// link's reader hands them on again.
TEST_F(ControllerLink, SenderReadsItsOwnReplyAndTheNoticesThatComeMeanwhile) {
    const auto replies = replyShapes();
    AsyncLog log;
    auto c = connect(log.sinks);
    int round = 0;
    for (const auto& reply : replies) {
        sim.setResponder([&](std::string_view) { return reply; });
        const auto waited = run(*c, "?x");
        // Notices of all kinds ahead of the reply, and an acknowledgement between them.
        sim.setResponder([&](std::string_view) {
            for (int i = 0; i < 3; ++i) sim.sendAsync('X', "r" + std::to_string(round) + "." + std::to_string(i));
            sim.sendFrame('A', {6});
            return reply;
        });
        const size_t before = log.taken().size();
        const auto got = readOwnReply(*c, "?x");
        EXPECT_EQ(got.result, waited.rc);
        EXPECT_EQ(got.errorId, waited.error);
        EXPECT_EQ(got.reply, waited.reply);
        EXPECT_EQ(got.senderId, waited.sender);
        // All handed on before the reply (by this thread, or by the reader when it was
        // quicker to the socket than this thread after the send).
        const auto seen = log.taken();
        ASSERT_EQ(seen.size(), before + 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(seen[before + i].first, "r" + std::to_string(round) + "." + std::to_string(i));
        ++round;
    }
    // Between commands the link's own reader hands them on.
    sim.sendAsync('X', "later");
    ASSERT_TRUE(log.waitFor(3 * round + 1));
    EXPECT_EQ(log.taken().back().first, "later");
    EXPECT_NE(log.taken().back().second, std::this_thread::get_id());

    // Without a reply time-out nothing is awaited.
    SetReplyTimeout(0);
    const auto none = readOwnReply(*c, "VER");
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.reply, "");
}

TEST_F(ControllerLink, SenderReadingItsReplyEndsAtTheDeadlineWithWhatArrived) {
    AsyncLog log;
    auto c = connect(log.sinks);
    SetReplyTimeout(300);  // real time: the sender waits on the socket itself
    sim.setFaults({.silence = true});
    auto sender = std::async(std::launch::async, [&] { return readOwnReply(*c, "VER"); });
    ASSERT_TRUE(sim.waitForCommands(1));
    sim.sendFrame('D', textPayload("part"), 9);
    const auto r = sender.get();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errorId, kErrNoKeepAlive);
    EXPECT_EQ(r.reply, "part");
    EXPECT_EQ(r.senderId, 123);

    // The rest of that reply, coming late, never becomes the next one.
    sim.sendFrame('P', textPayload("-->"));
    sim.sendAsync('X', "marker");
    ASSERT_TRUE(log.waitFor(1));
    sim.setFaults({});
    SetReplyTimeout(5000);
    const auto next = readOwnReply(*c, "VER");
    EXPECT_EQ(next.result, 0) << next.errorId;
    EXPECT_EQ(next.errorId, 0);
    EXPECT_EQ(next.reply, "VELTRA MC Ethernet 3.1.4\r\n");
}

// However the link ends while the sender waits for its reply (the controller closes it half-
// way through the reply or before it, or stops answering the liveness check), the command
// ends at once with what came and 364, the reader ends, and the next command opens the link
// again.
TEST_F(ControllerLink, SenderReadingItsReplyEndsWhenTheLinkEnds) {
    enum class End { MidReply, Dropped, Silent };
    for (const End end : {End::MidReply, End::Dropped, End::Silent}) {
        SCOPED_TRACE(static_cast<int>(end));
        LinkSettings s = settings();
        s.silenceBeforeCheck = std::chrono::milliseconds(end == End::Silent ? 50 : 10000);
        int32_t error = -1;
        CController c("127.0.0.1", nullptr, error, s);
        ASSERT_EQ(error, 0);
        SetReplyTimeout(60000);
        liveness->answer = 0;
        std::string expected;
        if (end == End::MidReply) {
            sim.setFaults({.disconnectMidReply = true});
            sim.setResponder([](std::string_view) { return text(std::string(1500, 'q')); });
            expected = std::string(600, 'q');
        } else {
            sim.setFaults({.silence = true});
            if (end == End::Silent) liveness->answer = 1;
        }
        const size_t sent = sim.commands().size();
        const auto started = std::chrono::steady_clock::now();
        auto sender = std::async(std::launch::async, [&] { return readOwnReply(c, "VER"); });
        if (end == End::Dropped) {
            ASSERT_TRUE(sim.waitForCommands(sent + 1));
            sim.dropConnections();
        }
        const auto r = sender.get();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.errorId, kErrNoKeepAlive);
        EXPECT_EQ(r.reply, expected);
        EXPECT_TRUE(waitUntil([&] { return !c.ReaderRunning(); }));

        sim.setFaults({});
        sim.setResponder([](std::string_view) { return text("back"); });
        liveness->answer = 0;
        if (end == End::Silent) {  // the link was given up
            EXPECT_EQ(c.Reconnect(), 0);
        }
        EXPECT_EQ(readOwnReply(c, "VER").reply, "back");
        EXPECT_TRUE(c.ReaderRunning());
        sim.setResponder(nullptr);
    }
}

// The last reference to a controller goes while a command's sender waits for its reply:
// the command gets the controller's reply, then the controller goes (and closes its link).
TEST_F(ControllerLink, ControllerLetGoWhileItsSenderWaitsEndsTheCommandFirst) {
    SetReplyTimeout(30000);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    sim.setResponder([gate](std::string_view) {
        gate.wait();
        return text("late");
    });
    int32_t error = -1;
    auto c = std::make_shared<CController>("127.0.0.1", nullptr, error, settings());
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(sim.waitForConnections(1));
    auto sender = std::async(std::launch::async, [c]() mutable {
        auto r = readOwnReply(*c, "VER");
        c.reset();  // the last reference: the controller goes on this thread
        return r;
    });
    ASSERT_TRUE(sim.waitForCommands(1));
    c.reset();
    release.set_value();
    const auto r = sender.get();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.reply, "late");
    EXPECT_TRUE(waitUntil([&] { return sim.connectionCount() == 0; }));
}

// Senders that read their own replies, callers that wait and commands whose reply the
// link hands over, from several threads at once while the controller sends notices: the
// commands go out one at a time, each gets its own reply, and every notice arrives once,
// in the order the controller sent it.
TEST_F(ControllerLink, SendersReadingTheirOwnRepliesAmongOtherCommandsNeverInterleave) {
    SetReplyTimeout(30000);
    std::atomic<int> notices{0};
    sim.setResponder([&](std::string_view command) {
        sim.sendAsync('X', std::to_string(notices++));
        return text("echo:" + std::string(command) + std::string(1300, '.'));
    });
    AsyncLog log;
    auto c = connect(log.sinks);
    constexpr int kThreads = 4, kEach = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string command = "c" + std::to_string(t) + "." + std::to_string(i);
                const std::string expected = "echo:" + command + std::string(1300, '.');
                std::string reply;
                if (t == 0) {
                    reply = run(*c, command).reply;
                } else if (t == 1) {
                    std::promise<std::string> got;
                    c->StartCommand(command, 123, [&](CController::CommandResult& r) { got.set_value(r.reply); });
                    reply = got.get_future().get();
                } else {
                    reply = readOwnReply(*c, command).reply;
                }
                if (reply != expected) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sim.commands().size(), size_t(kThreads * kEach));
    ASSERT_TRUE(log.waitFor(kThreads * kEach));
    const auto seen = log.taken();
    ASSERT_EQ(seen.size(), size_t(kThreads * kEach));
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, std::to_string(i));
}

// ---- replies that come after their command was given up ------------------------------

namespace {

// The three ways a command waits for its reply, each giving the result as the caller sees it.
enum class Reader { Waiting, Link, Sender };

CController::CommandResult runBy(Reader reader, CController& c, std::string_view command) {
    if (reader == Reader::Sender) return readOwnReply(c, command);
    CController::CommandResult r;
    if (reader == Reader::Waiting) {
        r.senderId = 123;
        r.result = c.ExecuteCmdResponse(command, r.senderId, r.reply, r.errorId);
        return r;
    }
    Handed h;
    c.StartCommand(command, 123, h.done(), CController::ReplyReader::Link);
    EXPECT_TRUE(h.waitFor(1));
    return h.taken().empty() ? r : h.taken()[0];
}

// Each command answered with its own text, in frames enough to show a mix-up.
sim::ControllerReply echoOf(std::string_view command) {
    if (command.rfind("bad", 0) == 0) return text("Error 103: Unknown axis\r\n", true);
    return text("reply to " + std::string(command) + "\r\n" + std::string(700, '.'));
}

} // namespace

// The network slows down past the reply time-out and speeds up again (every reply 450 ms late
// with a time-out of 300 ms, then on time): each command that ran out of time gets nothing
// of another's reply, and the first one after the slow spell gets its own, while the late
// replies still in flight come before it. The controller answers every command in order,
// each reply ending with its 'P' frame: the link counts the 'P' frames owed by the commands it
// gave up and drops what comes until they have come.
TEST_F(ControllerLink, ALateReplyIsDroppedNeverTakenByTheNextCommand) {
    for (const Reader reader : {Reader::Waiting, Reader::Link, Reader::Sender}) {
        SCOPED_TRACE(static_cast<int>(reader));
        auto c = connect();
        sim.setResponder([](std::string_view command) { return echoOf(command); });
        SetReplyTimeout(300);
        sim.setFaults({.replyDelay = std::chrono::milliseconds(450)});
        const uint64_t droppedBefore = c->LateFramesDropped();
        for (const char* command : {"?first", "bad.dadd", "?third"}) {
            const auto r = runBy(reader, *c, command);
            EXPECT_EQ(r.result, -1) << command;
            EXPECT_EQ(r.errorId, kErrNoKeepAlive) << command;
            EXPECT_EQ(r.reply, "") << command;
        }
        EXPECT_GE(c->RepliesOwed(), 1u);
        sim.setFaults({});
        // The reply owed for "?third" arrives ~150 ms into this command's wait, before its own.
        for (const char* command : {"?fourth", "?fifth"}) {
            const auto r = runBy(reader, *c, command);
            EXPECT_EQ(r.result, 0) << command;
            EXPECT_EQ(r.errorId, 0) << command;
            EXPECT_EQ(r.reply, echoOf(command).text) << command;
        }
        EXPECT_EQ(c->RepliesOwed(), 0u);
        EXPECT_GT(c->LateFramesDropped(), droppedBefore);
        sim.setResponder(nullptr);
        c.reset();
        ASSERT_TRUE(waitUntil([&] { return sim.connectionCount() == 0; }));
    }
}

// The simulator's unfinished reply (the reply to its Nth command stops after its first frame),
// read each way: that command gets the frame that came and 364, and the ones around it their
// own replies, the next one at once.
TEST_F(ControllerLink, AnUnfinishedReplyCostsOnlyItsOwnCommandHoweverItIsRead) {
    for (const Reader reader : {Reader::Waiting, Reader::Link, Reader::Sender}) {
        SCOPED_TRACE(static_cast<int>(reader));
        auto c = connect();
        sim.setResponder([](std::string_view command) { return echoOf(command); });
        SetReplyTimeout(300);
        sim.setFaults({.unfinishedReply = sim.commands().size() + 2});
        struct Case {
            const char* command;
            int result;
            int32_t error;
            std::string reply;
        } cases[] = {
            {"?before", 0, 0, echoOf("?before").text},
            {"?unfinished", -1, kErrNoKeepAlive, echoOf("?unfinished").text.substr(0, 600)},
            {"?after", 0, 0, echoOf("?after").text},
            {"?later", 0, 0, echoOf("?later").text},
        };
        for (const auto& k : cases) {
            const auto started = std::chrono::steady_clock::now();
            const auto r = runBy(reader, *c, k.command);
            EXPECT_EQ(r.result, k.result) << k.command;
            EXPECT_EQ(r.errorId, k.error) << k.command;
            EXPECT_EQ(r.reply, k.reply) << k.command;
            // Its own reply came at once, not after a wait for another's rest.
            if (k.result == 0) {
                EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            }
        }
        EXPECT_EQ(c->RepliesOwed(), 0u);
        sim.setFaults({});
        sim.setResponder(nullptr);
        c.reset();
        ASSERT_TRUE(waitUntil([&] { return sim.connectionCount() == 0; }));
    }
}

// A command sent without waiting for its reply (a reply time-out of 0) still gets one from the
// controller: it is not the next command's.
TEST_F(ControllerLink, TheReplyOfACommandSentWithoutWaitingIsNotTheNextOnes) {
    auto c = connect();
    sim.setResponder([](std::string_view command) { return echoOf(command); });
    SetReplyTimeout(0);
    EXPECT_EQ(run(*c, "?unawaited").reply, "");
    SetReplyTimeout(1000);
    EXPECT_EQ(run(*c, "?next").reply, echoOf("?next").text);
    EXPECT_EQ(c->RepliesOwed(), 0u);
}

// A controller that took a command and never answered it (silence) owes a reply that will not
// come: the debt is written off once nothing has come for it for lateReplyWriteOff, and the
// next command gets its own reply again. A new connection owes nothing.
TEST_F(ControllerLink, AReplyThatNeverComesIsWrittenOffAfterAWhileAndOnANewConnection) {
    LinkSettings s = settings();
    s.lateReplyWriteOff = std::chrono::milliseconds(200);
    int32_t error = -1;
    CController c("127.0.0.1", nullptr, error, s);
    ASSERT_EQ(error, 0);
    SetReplyTimeout(100);
    sim.setFaults({.silence = true});
    EXPECT_EQ(run(c, "VER").error, kErrNoKeepAlive);
    EXPECT_EQ(c.RepliesOwed(), 1u);
    sim.setFaults({});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SetReplyTimeout(1000);
    EXPECT_EQ(run(c, "VER").reply, "VELTRA MC Ethernet 3.1.4\r\n");
    EXPECT_EQ(c.RepliesOwed(), 0u);

    SetReplyTimeout(100);
    sim.setFaults({.silence = true});
    EXPECT_EQ(run(c, "VER").error, kErrNoKeepAlive);
    EXPECT_EQ(c.RepliesOwed(), 1u);
    sim.setFaults({});
    ASSERT_EQ(c.Reconnect(), 0);
    EXPECT_EQ(c.RepliesOwed(), 0u);
    SetReplyTimeout(1000);
    EXPECT_EQ(run(c, "VER").reply, "VELTRA MC Ethernet 3.1.4\r\n");
}

// ---- replies the controller paces, stalls or never ends -------------------------------

namespace {

// One reply frame of a scripted controller, `at` milliseconds after the command went out.
struct PacedFrame {
    uint8_t type;
    std::string text;
    int at;
};

// One command of a scripted session: when it goes out (`sentAfter` the step began, when a
// late reply has to end first), the frames the controller sends after it (ending its own
// reply or another's, and running on past its end when its reply is cut), the moment the
// test moves time to when nothing came before, and what the command gets.
struct PacedStep {
    std::string command;
    int sentAfter;
    std::vector<PacedFrame> frames;
    int until;
    int result;
    int32_t error;
    std::string reply;
};

// Time that moves only when the test moves it, as the link sees it: the test learns the
// deadline of every wait begun on it (a command that waits for its reply's next frame waits
// until the moment the last one came plus the reply time-out).
class PacedClock : public clock::Clock {
public:
    clock::TimePoint now() override { return time.now(); }
    void sleepFor(clock::Duration d) override { time.sleepFor(d); }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, clock::TimePoint deadline,
                   const std::function<bool()>& pred) override {
        {
            std::lock_guard<std::mutex> g(m_);
            deadlines_.push_back(deadline);
        }
        return time.waitUntil(cv, lock, deadline, pred);
    }
    size_t waitsBegun() {
        std::lock_guard<std::mutex> g(m_);
        return deadlines_.size();
    }
    // Whether a wait until `deadline` began after the first `waits` ones.
    bool waitBegunUntil(size_t waits, clock::TimePoint deadline) {
        std::lock_guard<std::mutex> g(m_);
        return std::find(deadlines_.begin() + static_cast<std::ptrdiff_t>(std::min(waits, deadlines_.size())),
                         deadlines_.end(), deadline) != deadlines_.end();
    }

    clock::VirtualClock time{false};

private:
    std::mutex m_;
    std::vector<clock::TimePoint> deadlines_;
};

// The asynchronous markers the link handed on: one sent behind a reply frame shows that the
// link's reader has handled that frame.
struct Markers : AsyncSink {
    void FireAsyncMessage(std::string_view text, uint8_t, uint32_t) override {
        if (text == "marker") ++seen;
    }
    std::atomic<uint64_t> seen{0};
};

// Runs one command by the link's reader or by a waiting caller on a clock that moves only
// when told to, the controller's frames sent at their moments: time moves to a frame's
// moment only once the link has handled the frame before it, so every frame counts at the
// moment it was meant for, however late a busy machine runs the link's threads. The link
// has handled a frame when its reader has handed on the marker behind it (a late frame is
// dropped by then, and the link's reader has taken a reply frame into the reply it gathers)
// and, for a waiting caller that the reader passed a frame on to, once the caller has ended
// or waits for the next frame until this one's moment plus the reply time-out.
CController::CommandResult runPaced(Reader reader, CController& c, sim::SimController& sim, PacedClock& clk,
                                    Markers& markers, const PacedStep& step) {
    clock::VirtualClock& vc = clk.time;
    const uint64_t markersBefore = markers.seen.load();
    const size_t commands = sim.commands().size();
    const auto moveTo = [&](clock::TimePoint from, int at) {
        const auto target = from + std::chrono::milliseconds(at);
        if (target > vc.now()) vc.advance(target - vc.now());
    };
    // Nothing waits on the clock yet (the link's deadline thread has let go of the last
    // command's deadline).
    EXPECT_TRUE(waitUntil([&] { return clock::waitsInProgress(vc) == 0; })) << step.command;
    const auto began = vc.now();
    Handed handed;
    std::future<void> started;
    std::future<CController::CommandResult> waited;
    if (reader == Reader::Link) {
        // Returns once the command waits for its reply (its time counted from then).
        started = std::async(std::launch::async, [&] {
            c.StartCommand(step.command, 123, handed.done(), CController::ReplyReader::Link);
        });
    } else {
        waited = std::async(std::launch::async, [&] {
            CController::CommandResult r;
            r.senderId = 123;
            r.result = c.ExecuteCmdResponse(step.command, r.senderId, r.reply, r.errorId);
            return r;
        });
    }
    if (step.sentAfter > 0) {
        // Time moves on once the command waits: to go out, or for its reply from the moment
        // it went out (the test then moves past its deadline).
        EXPECT_TRUE(waitUntil([&] { return clock::waitsInProgress(vc) >= 1; })) << step.command;
        moveTo(began, step.sentAfter);
    }
    EXPECT_TRUE(sim.waitForCommands(commands + 1, std::chrono::seconds(10))) << step.command;
    if (reader == Reader::Link)
        EXPECT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready) << step.command;
    else  // waiting for the reply: the one wait on this clock
        EXPECT_TRUE(waitUntil([&] { return clock::waitsInProgress(vc) == 1; })) << step.command;
    const auto sentAt = vc.now();
    uint64_t sent = 0;
    for (const auto& f : step.frames) {
        moveTo(sentAt, f.at);
        const uint64_t lateBefore = c.LateFramesDropped();
        const size_t waitsBefore = clk.waitsBegun();
        sim.sendFrame(f.type, textPayload(f.text));
        sim.sendAsync('X', "marker");
        ++sent;
        const auto handled = [&] {
            if (markers.seen.load() < markersBefore + sent) return false;
            if (reader == Reader::Link || c.LateFramesDropped() != lateBefore) return true;
            return waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   clk.waitBegunUntil(waitsBefore, vc.now() + std::chrono::milliseconds(ReplyTimeout()));
        };
        EXPECT_TRUE(waitUntil(handled)) << step.command << " " << f.text;
    }
    moveTo(sentAt, step.until);
    CController::CommandResult r;
    if (reader == Reader::Link) {
        if (!handed.waitFor(1)) {
            ADD_FAILURE() << step.command << " never ended";
            vc.advance(std::chrono::hours(1));  // lets it go before its `done` is let go
            handed.waitFor(1);
        }
        if (!handed.taken().empty()) r = handed.taken()[0];
    } else {
        if (waited.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << step.command << " never ended";
            vc.advance(std::chrono::hours(1));
        }
        r = waited.get();
    }
    return r;
}

const std::string kTranslation = "errors found during translation";

} // namespace

// One connection through a session with the reply time-out at 2 s: a reply the controller
// stops half-way (a data frame, then never its prompt); a reply whose frames come over 3.3 s;
// a reply of translation errors that runs past its deadline, is cut there, and whose rest
// comes before the next command goes out; the same cut reply whose rest never comes; the
// stalled reply once more; then the network slowing past the reply time-out and speeding up
// again. Every command gets its own reply and nothing of another's; only the stalled replies
// and those that came too late for their time-out fail.
TEST_F(ControllerLink, AReplyTheControllerNeverEndsCostsOnlyItsOwnCommand) {
    const std::string t1 = kTranslation + " 1\r\n", t2 = kTranslation + " 2\r\n",
                      t3 = kTranslation + " 3\r\n", t4 = kTranslation + " 4\r\n";
    const std::vector<PacedStep> session = {
        // Stopped before its prompt: the command gets what came, and 364.
        {"?stalled", 0, {{'D', "part", 100}}, 2100, -1, kErrNoKeepAlive, "part"},
        // Each data frame well within the time-out of the one before: all of it.
        {"?spread", 0,
         {{'D', "s1 ", 200}, {'D', "s2 ", 1000}, {'D', "s3 ", 2400}, {'D', "s4", 3000}, {'P', "-->", 3300}},
         3300, 0, 0, "s1 s2 s3 s4"},
        // Translation errors do not move the deadline: the frame after it ends the reply (no
        // error); the rest of it comes, and the next command goes out after it.
        {"?translation", 0, {{'D', t1, 200}, {'D', t2, 1000}, {'D', t3, 2400}, {'D', t4, 3000}, {'P', "-->", 3300}},
         3300, 0, 0, t1 + t2 + t3},
        {"?next", 0, {{'D', "own", 100}, {'P', "-->", 110}}, 110, 0, 0, "own"},
        // Cut the same way, and the rest never comes: the next command goes out once the
        // reply has stopped for the reply time-out, and gets its own.
        {"?translation stops", 0, {{'D', t1, 200}, {'D', t2, 1000}, {'D', t3, 2400}}, 2400, 0, 0, t1 + t2 + t3},
        {"?after the stop", 2000, {{'D', "fine", 100}, {'P', "-->", 110}}, 110, 0, 0, "fine"},
        {"?stalled again", 0, {{'D', "part", 100}}, 2100, -1, kErrNoKeepAlive, "part"},
        {"?after", 0, {{'D', "fine", 50}, {'P', "-->", 60}}, 60, 0, 0, "fine"},
        // The network slows down past the time-out: nothing comes in time...
        {"?slow1", 0, {}, 2000, -1, kErrNoKeepAlive, ""},
        // ...the late reply comes while the next command waits, and is not its own...
        {"?slow2", 0, {{'D', "slow1", 500}, {'P', "-->", 510}}, 2000, -1, kErrNoKeepAlive, ""},
        // ...and on time again, the last late reply comes first.
        {"?quick", 0, {{'D', "slow2", 500}, {'P', "-->", 510}, {'D', "quick", 600}, {'P', "-->", 610}}, 610, 0, 0,
         "quick"},
        {"?last", 0, {{'D', "last", 10}, {'P', "-->", 20}}, 20, 0, 0, "last"},
    };
    for (const Reader reader : {Reader::Waiting, Reader::Link}) {
        SCOPED_TRACE(reader == Reader::Waiting ? "waiting caller" : "link's reader");
        PacedClock clk;
        clock::ScopedClock scope(clk);
        SetReplyTimeout(2000);
        sim.setFaults({.silence = true});  // the test sends every reply frame itself
        auto markers = std::make_shared<Markers>();
        auto c = connect(markers);
        for (const auto& step : session) {
            const auto r = runPaced(reader, *c, sim, clk, *markers, step);
            EXPECT_EQ(r.result, step.result) << step.command;
            EXPECT_EQ(r.errorId, step.error) << step.command;
            EXPECT_EQ(r.reply, step.reply) << step.command;
        }
        EXPECT_EQ(c->RepliesOwed(), 0u);
        EXPECT_EQ(c->LateFramesDropped(), 6u);  // the cut reply's rest and the two late ones
        c.reset();
        ASSERT_TRUE(waitUntil([&] { return sim.connectionCount() == 0; }));
    }
}

// ---- a reply that comes before its command has owed it --------------------------------

namespace {

// This process's end of the TCP connection to `port` on loopback (the link's command
// connection to the simulator): -1 when there is none.
int socketConnectedTo(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

// The bytes the system has sent on a TCP socket (counted as the send hands them on).
uint64_t bytesSent(int fd) {
    struct tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_sent;
}

// Time that moves only when the test moves it, and that stops the command's thread once, when
// it first looks at the time after its command went out on the link's socket, for as long as
// `hold` runs: whatever the controller sends meanwhile reaches the link before the command
// has done anything more about its reply, as when the sending thread is kept off its core.
class HeldAfterSend : public clock::Clock {
public:
    explicit HeldAfterSend(int socket) : socket_(socket) {}
    // Holds the calling thread at its first look at the time once the socket has sent more.
    void arm(std::function<void()> hold) {
        hold_ = std::move(hold);
        sentBefore_ = bytesSent(socket_);
        thread_ = std::this_thread::get_id();
        armed_.store(true);
    }
    bool held() const { return !armed_.load(); }

    clock::TimePoint now() override {
        if (armed_.load() && std::this_thread::get_id() == thread_ && bytesSent(socket_) > sentBefore_) {
            armed_.store(false);
            hold_();
        }
        return time.now();
    }
    void sleepFor(clock::Duration d) override { time.sleepFor(d); }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, clock::TimePoint deadline,
                   const std::function<bool()>& pred) override {
        return time.waitUntil(cv, lock, deadline, pred);
    }

    clock::VirtualClock time{false};

private:
    int socket_;
    std::function<void()> hold_;
    uint64_t sentBefore_ = 0;
    std::thread::id thread_;
    std::atomic<bool> armed_{false};
};

} // namespace

// A command sent without waiting for its reply (a reply time-out of 0), whose reply the
// controller sends at once while the sending thread is held up between the send and the
// moment it owes that reply: the link's reader has taken the reply's frames by then, with
// nothing owed for them. They are still that command's reply: the next command gets its
// own. When only a part of it came and the controller stopped there, it is written off
// after its pause (the default reply time-out, as for every command that waited for
// nothing), and the next command goes out then and gets its own. (A sender that reads its
// own reply reads it by the link's reader on a test's clock: the link's reader covers it.)
TEST_F(ControllerLink, AnUnawaitedReplyThatCameBeforeItWasOwedIsStillItsCommands) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> frames;  // sent while the command is held
        bool ended;                                           // its 'P' frame came
    } cases[] = {
        {"whole", {{'D', "reply to ?unawaited\r\n"}, {'D', std::string(600, '.')}, {'P', "-->"}}, true},
        {"stopped part", {{'D', "reply to ?unawaited\r\n"}}, false},
    };
    for (const Reader reader : {Reader::Waiting, Reader::Link}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(reader == Reader::Waiting ? "waiting caller, " : "link's reader, ") + k.name);
            auto markers = std::make_shared<Markers>();
            auto c = connect(markers);
            const int socket = socketConnectedTo(sim.port());
            ASSERT_GE(socket, 0);
            HeldAfterSend clk(socket);
            clock::ScopedClock scope(clk);
            sim.setFaults({.silence = true});  // the test sends the reply itself
            const size_t commands = sim.commands().size();
            clk.arm([&] {
                EXPECT_TRUE(sim.waitForCommands(commands + 1, std::chrono::seconds(10)));
                for (const auto& [type, payload] : k.frames) sim.sendFrame(type, textPayload(payload));
                sim.sendAsync('X', "marker");
                // The link's reader has taken the frames ahead of the marker.
                EXPECT_TRUE(waitUntil([&] { return markers->seen.load() == 1; }));
            });
            SetReplyTimeout(0);
            const auto unawaited = runBy(reader, *c, "?unawaited");
            ASSERT_TRUE(clk.held());  // the reply came before the command went on
            EXPECT_EQ(unawaited.result, 0);
            EXPECT_EQ(unawaited.reply, "");
            // Its frames were dropped as its late reply, not kept for the next command.
            EXPECT_EQ(c->LateFramesDropped(), k.frames.size());

            // The next command, by a thread of its own (the link's reader hands its reply to
            // `handed`): the test moves time while it waits.
            SetReplyTimeout(1000);
            Handed handed;
            auto next = std::async(std::launch::async, [&] {
                if (reader == Reader::Link) {
                    c->StartCommand("?next", 123, handed.done(), CController::ReplyReader::Link);
                    return;
                }
                CController::CommandResult r;
                r.senderId = 123;
                r.result = c->ExecuteCmdResponse("?next", r.senderId, r.reply, r.errorId);
                handed.done()(r);
            });
            if (!k.ended) {
                // The command waits for the stopped reply's pause before it goes out.
                EXPECT_TRUE(waitUntil([&] { return clock::waitsInProgress(clk.time) >= 1; }));
                EXPECT_EQ(sim.commands().size(), commands + 1);
                clk.time.advance(std::chrono::milliseconds(kDefaultReplyTimeout));
            }
            // (The simulator stays silent: switched back, it could still answer the first
            // command, whose fate it may not have looked at yet.)
            EXPECT_TRUE(sim.waitForCommands(commands + 2, std::chrono::seconds(10)));
            sim.sendFrame('D', textPayload("reply to ?next\r\n"));
            sim.sendFrame('P', textPayload("-->"));
            if (!handed.waitFor(1)) {
                ADD_FAILURE() << "?next never got its reply";
                clk.time.advance(std::chrono::hours(1));  // lets it go before `handed` goes
                handed.waitFor(1);
            }
            next.wait();
            ASSERT_EQ(handed.taken().size(), 1u);
            const auto r = handed.taken()[0];
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.errorId, 0);
            EXPECT_EQ(r.reply, "reply to ?next\r\n");
            EXPECT_EQ(c->RepliesOwed(), 0u);
            c.reset();
            ASSERT_TRUE(waitUntil([&] { return sim.connectionCount() == 0; }));
        }
    }
}
