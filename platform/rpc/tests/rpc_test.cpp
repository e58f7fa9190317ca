#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "platform/rpc.h"
#include "wire.h"

using namespace tunedeck;
using namespace tunedeck::rpc;
using namespace std::chrono_literals;

namespace {

std::span<const uint8_t> text(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A raw connection that says hello as a client does.
UniqueFd helloSocket(const std::string& path) {
    UniqueFd s = detail::connectUnix(path);
    if (!s) return s;
    auto hello = encodeFrame(FrameKind::Hello, 0, kProtocolVersion, 0, {});
    if (::send(s.get(), hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) return {};
    return s;
}

class RpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rpc-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/s";
        opt.socketPath = path;
        opt.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> g(logM);
            logLines.push_back(line);
        };
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string logged() {
        std::lock_guard<std::mutex> g(logM);
        std::string all;
        for (auto& l : logLines) all += l + "\n";
        return all;
    }

    // Waits (real time, bounded generously: the machine may be busy) for a condition another
    // thread makes true.
    static bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::string dir, path;
    ServerOptions opt;
    std::mutex logM;
    std::vector<std::string> logLines;
};

// A place where a handler parks its calls, as the driver parks GET_EVENT.
struct Parking {
    std::mutex m;
    std::condition_variable cv;
    std::vector<PendingCall> calls;
    int cancels = 0;
    void park(PendingCall c) {
        c.onCancel([this] {
            std::lock_guard<std::mutex> g(m);
            ++cancels;
            cv.notify_all();
        });
        std::lock_guard<std::mutex> g(m);
        calls.push_back(std::move(c));
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 3s, [&] { return calls.size() >= n; });
    }
    bool waitCancels(int n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 3s, [&] { return cancels >= n; });
    }
};

} // namespace

TEST_F(RpcTest, EchoUnknownMethodAndSocketMode) {
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(42, c.payload()); });
    ASSERT_EQ(server.start(), Errc::Ok);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    auto r = client.call(1, text("ping"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 42);
    EXPECT_EQ(str(r.reply.payload), "ping");
    r = client.call(99);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, kStatusUnknownMethod);
}

// Methods without a handler of their own go to the catch-all handler, with their method
// and payload; one with its own handler does not.
TEST_F(RpcTest, TheCatchAllHandlerTakesEveryOtherMethod) {
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(1); });
    server.handleOthers([](PendingCall c) { c.reply(int32_t(c.method()) + 1000, c.payload()); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    EXPECT_EQ(client.call(1).reply.status, 1);
    for (uint32_t method : {0u, 2u, 99u, 0x220860u, 0xFFFFFFFFu}) {
        auto r = client.call(method, text("x"));
        ASSERT_TRUE(r.ok()) << method;
        EXPECT_EQ(r.reply.status, int32_t(method) + 1000) << method;
        EXPECT_EQ(str(r.reply.payload), "x") << method;
    }
}

TEST_F(RpcTest, HandlerThatDropsTheCallAnswersNoReply) {
    Server server(opt);
    server.handle(3, [](PendingCall) {});
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    auto r = client.call(3);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, kStatusNoReply);
}

TEST_F(RpcTest, ConcurrentCallsCompleteOutOfOrderAndMatchTheirRequests) {
    Parking parking;
    Server server(opt);
    server.handle(1, [&](PendingCall c) { parking.park(std::move(c)); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    constexpr int kCalls = 8;
    std::vector<AsyncCall> calls;
    for (int i = 0; i < kCalls; ++i) calls.push_back(client.callAsync(1, text("req" + std::to_string(i))));
    ASSERT_TRUE(parking.waitFor(kCalls));
    // The server answers the last request first.
    std::vector<PendingCall> parked;
    {
        std::lock_guard<std::mutex> g(parking.m);
        parked = parking.calls;
    }
    std::sort(parked.begin(), parked.end(),
              [](const PendingCall& a, const PendingCall& b) { return a.id() > b.id(); });
    for (size_t k = 0; k < parked.size(); ++k) {
        std::string answer = str(parked[k].payload()) + "/" + std::to_string(k);
        ASSERT_TRUE(parked[k].reply(int32_t(k), text(answer)));
        EXPECT_FALSE(parked[k].reply(0));  // one answer per call
        // The call answered just now is ready, all earlier-sent ones still wait.
        const int sentIndex = kCalls - 1 - int(k);
        ASSERT_TRUE(calls[sentIndex].wait(3s));
        if (sentIndex > 0) {
            EXPECT_FALSE(calls[0].ready());
        }
    }
    for (int i = 0; i < kCalls; ++i) {
        auto r = calls[i].get();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(str(r.reply.payload), "req" + std::to_string(i) + "/" + std::to_string(kCalls - 1 - i));
        EXPECT_EQ(r.reply.status, kCalls - 1 - i);
    }
}

TEST_F(RpcTest, HandlersRunConcurrently) {
    // Call 1 waits inside its handler until call 2 has run: one worker thread would deadlock.
    std::mutex m;
    std::condition_variable cv;
    bool secondRan = false;
    Server server(opt);
    server.handle(1, [&](PendingCall c) {
        std::unique_lock<std::mutex> lk(m);
        bool ok = cv.wait_for(lk, 3s, [&] { return secondRan; });
        c.reply(ok ? 1 : 0);
    });
    server.handle(2, [&](PendingCall c) {
        {
            std::lock_guard<std::mutex> g(m);
            secondRan = true;
        }
        cv.notify_all();
        c.reply(2);
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    auto first = client.callAsync(1);
    EXPECT_EQ(client.call(2).reply.status, 2);
    EXPECT_EQ(first.get().reply.status, 1);
}

// Requests that reach the server in one piece (a client that sends them back to back): the
// first one's handler waits for the second one's, which must still be read and run while
// the first one holds the connection's reader; every request gets its own reply.
TEST_F(RpcTest, RequestsThatCameTogetherRunWhileTheFirstOneWaits) {
    std::mutex m;
    std::condition_variable cv;
    bool secondRan = false;
    Server server(opt);
    server.handle(1, [&](PendingCall c) {
        std::unique_lock<std::mutex> lk(m);
        const bool ok = cv.wait_for(lk, 5s, [&] { return secondRan; });
        c.reply(ok ? 1 : -1);
    });
    server.handle(2, [&](PendingCall c) {
        {
            std::lock_guard<std::mutex> g(m);
            secondRan = true;
        }
        cv.notify_all();
        c.reply(2, c.payload());
    });
    server.handle(3, [](PendingCall c) { c.reply(3, c.payload()); });
    ASSERT_EQ(server.start(), Errc::Ok);
    UniqueFd s = helloSocket(path);
    ASSERT_TRUE(s);
    detail::FrameReader in;
    detail::InFrame f;
    std::string why;
    ASSERT_EQ(in.read(s.get(), f, kMaxFrameSize, why), detail::ReadResult::Ok) << why;
    ASSERT_EQ(f.header.kind, FrameKind::Hello);
    std::vector<uint8_t> all;
    for (uint32_t id : {11u, 12u, 13u}) {
        const auto b = encodeFrame(FrameKind::Request, id, id - 10, 0, text("p" + std::to_string(id)));
        all.insert(all.end(), b.begin(), b.end());
    }
    ASSERT_EQ(::send(s.get(), all.data(), all.size(), MSG_NOSIGNAL), ssize_t(all.size()));
    struct timeval tv {10, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::map<uint32_t, std::pair<int32_t, std::string>> replies;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(in.read(s.get(), f, kMaxFrameSize, why), detail::ReadResult::Ok) << why;
        ASSERT_EQ(f.header.kind, FrameKind::Reply);
        replies[f.header.id] = {f.header.status, str(f.payload)};
    }
    EXPECT_EQ(replies[11].first, 1);
    EXPECT_EQ(replies[12], std::make_pair(2, std::string("p12")));
    EXPECT_EQ(replies[13], std::make_pair(3, std::string("p13")));
}

// Several threads call on one connection at once, each reading its own reply (or leaving it
// to the others); the server pushes an event right behind every reply; a second client's
// call blocks its connection's reader all the while. Every caller gets its own answer, every
// event arrives (also those that came in one piece with a reply) and the blocked connection
// holds up nobody else.
TEST_F(RpcTest, CallsFromSeveralThreadsGetTheirOwnRepliesAndEventsBehindRepliesArrive) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false, blocked = false;
    Server server(opt);
    server.handle(1, [](PendingCall c) {
        auto conn = c.connection();
        c.reply(0, c.payload());
        conn->sendEvent(7, c.payload());
    });
    server.handle(2, [&](PendingCall c) {
        std::unique_lock<std::mutex> lk(m);
        blocked = true;
        cv.notify_all();
        cv.wait_for(lk, 30s, [&] { return release; });
        c.reply(release ? 2 : -1);
    });
    ASSERT_EQ(server.start(), Errc::Ok);

    Client other;
    ASSERT_EQ(other.connect(path), Errc::Ok);
    auto stuck = other.callAsync(2);
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return blocked; }));
    }

    Client client;
    std::mutex em;
    std::multiset<std::string> events;
    client.setEventHandler([&](Event& e) {
        std::lock_guard<std::mutex> g(em);
        events.insert(std::to_string(e.code) + ":" + str(e.payload));
    });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    constexpr int kThreads = 4, kCalls = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                const std::string mine = "t" + std::to_string(t) + "." + std::to_string(k);
                // Now and then a call waited on while others are in flight.
                CallResult r = k % 10 == 0 ? client.callAsync(1, text(mine)).get()
                                           : client.call(1, text(mine));
                if (!r.ok() || r.reply.status != 0 || str(r.reply.payload) != mine) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(em);
        return events.size() == size_t(kThreads * kCalls);
    }, 10s));
    {
        std::lock_guard<std::mutex> g(em);
        for (int t = 0; t < kThreads; ++t)
            for (int k = 0; k < kCalls; ++k)
                EXPECT_EQ(events.count("7:t" + std::to_string(t) + "." + std::to_string(k)), 1u);
    }
    // The blocked call was still running all along.
    EXPECT_FALSE(stuck.ready());
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(stuck.get().reply.status, 2);
}

// The reader and the watcher share the socket without handing it over per call: a frame is
// read whenever it comes, however it falls against the other side's steps. Server side: a
// handler waits for a request sent a moment after its own (the gap grows round by round,
// from none to well past the time the reader takes to start the handler). Client side: an
// event the server sends just after a reply, with no call coming after it, still reaches
// the event handler.
TEST_F(RpcTest, FramesAroundARunningHandlerOrAFinishedCallAreReadWhenTheyCome) {
    std::mutex m;
    std::condition_variable cv;
    uint32_t released = 0;
    Server server(opt);
    server.handle(1, [&](PendingCall c) {
        const uint32_t round = c.id();
        std::unique_lock<std::mutex> lk(m);
        const bool ok = cv.wait_for(lk, 10s, [&] { return released >= round; });
        c.reply(ok ? 1 : -1);
    });
    server.handle(2, [&](PendingCall c) {
        {
            std::lock_guard<std::mutex> g(m);
            released = std::max(released, c.id() - 1000000);
        }
        cv.notify_all();
        c.reply(2);
    });
    std::mutex tm;
    std::vector<std::thread> senders;
    struct JoinAll {
        std::mutex& m;
        std::vector<std::thread>& threads;
        ~JoinAll() {
            std::lock_guard<std::mutex> g(m);
            for (auto& t : threads) t.join();
        }
    } joinSenders{tm, senders};
    server.handle(3, [&](PendingCall c) {
        auto conn = c.connection();
        const std::vector<uint8_t> p = c.payload();
        c.reply(3);
        // From another thread, racing with the caller that takes its reply.
        std::lock_guard<std::mutex> g(tm);
        senders.emplace_back([conn, p] { conn->sendEvent(9, p); });
    });
    ASSERT_EQ(server.start(), Errc::Ok);

    UniqueFd s = helloSocket(path);
    ASSERT_TRUE(s);
    struct timeval tv {15, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    detail::FrameReader in;
    detail::InFrame f;
    std::string why;
    ASSERT_EQ(in.read(s.get(), f, kMaxFrameSize, why), detail::ReadResult::Ok) << why;
    for (uint32_t round = 1; round <= 400; ++round) {
        const auto first = encodeFrame(FrameKind::Request, round, 1, 0, {});
        const auto second = encodeFrame(FrameKind::Request, 1000000 + round, 2, 0, {});
        const auto gap = std::chrono::nanoseconds(250 * (round % 200));
        ASSERT_EQ(::send(s.get(), first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
        for (const auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < gap;) {
        }
        ASSERT_EQ(::send(s.get(), second.data(), second.size(), MSG_NOSIGNAL), ssize_t(second.size()));
        std::map<uint32_t, int32_t> replies;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(in.read(s.get(), f, kMaxFrameSize, why), detail::ReadResult::Ok) << why << " round " << round;
            replies[f.header.id] = f.header.status;
        }
        ASSERT_EQ(replies[round], 1) << round;
        ASSERT_EQ(replies[1000000 + round], 2) << round;
    }

    Client client;
    std::mutex em;
    std::condition_variable ecv;
    std::vector<std::string> events;
    client.setEventHandler([&](Event& e) {
        {
            std::lock_guard<std::mutex> g(em);
            events.push_back(str(e.payload));
        }
        ecv.notify_all();
    });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    for (int round = 1; round <= 300; ++round) {
        const std::string mine = "e" + std::to_string(round);
        ASSERT_EQ(client.call(3, text(mine)).reply.status, 3) << round;
        std::unique_lock<std::mutex> lk(em);
        ASSERT_TRUE(ecv.wait_for(lk, 10s, [&] { return !events.empty() && events.back() == mine; }))
            << round;
    }
}

TEST_F(RpcTest, CancelReachesTheServerAndTheConnectionStaysUsable) {
    Parking parking;
    Server server(opt);
    server.handle(1, [&](PendingCall c) { parking.park(std::move(c)); });
    server.handle(2, [](PendingCall c) { c.reply(7); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);

    auto call = client.callAsync(1);
    ASSERT_TRUE(parking.waitFor(1));
    call.cancel();
    EXPECT_EQ(call.get().error, Errc::Cancelled);
    ASSERT_TRUE(parking.waitCancels(1));
    PendingCall parked;
    {
        std::lock_guard<std::mutex> g(parking.m);
        parked = parking.calls[0];
    }
    EXPECT_TRUE(parked.cancelled());
    EXPECT_FALSE(parked.reply(0));  // too late: the client was already answered "cancelled"
    // The cancelled reply the server sent is absorbed; the connection goes on.
    EXPECT_EQ(client.call(2).reply.status, 7);
    EXPECT_TRUE(client.connected());
}

TEST_F(RpcTest, CancelAfterTheReplyKeepsTheReply) {
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(5); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    auto call = client.callAsync(1);
    ASSERT_TRUE(call.wait(3s));
    call.cancel();
    auto r = call.get();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 5);
    EXPECT_EQ(client.call(1).reply.status, 5);
}

TEST_F(RpcTest, SynchronousTimeoutRunsInVirtualTimeAndCancelsOnTheServer) {
    clock::VirtualClock vc(false);  // time moves only when the test says so
    clock::ScopedClock scoped(vc);
    Parking parking;
    Server server(opt);
    server.handle(1, [&](PendingCall c) { parking.park(std::move(c)); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    std::atomic<int> result{-1};
    std::thread caller([&] {
        CallOptions o;
        o.timeout = 100s;
        result = int(client.call(1, {}, {}, o).error);
    });
    ASSERT_TRUE(parking.waitFor(1));
    vc.advance(99s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result.load(), -1);  // 99 s: still waiting
    vc.advance(1s);
    EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
    caller.join();
    EXPECT_EQ(Errc(result.load()), Errc::Timeout);
    // The server is told, and the connection goes on.
    EXPECT_TRUE(parking.waitCancels(1));
    EXPECT_TRUE(client.connected());
}

TEST_F(RpcTest, EventsArriveInOrderInterleavedWithReplies) {
    Server server(opt);
    // Each call pushes three events to its caller, then answers.
    server.handle(1, [](PendingCall c) {
        auto conn = c.connection();
        for (int i = 0; i < 3; ++i) {
            std::string t = str(c.payload()) + "." + std::to_string(i);
            conn->sendEvent(100 + i, text(t));
        }
        c.reply(0, c.payload());
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    std::mutex m;
    std::vector<std::string> seen;
    client.setEventHandler([&](Event& e) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(std::to_string(e.code) + ":" + str(e.payload));
    });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    for (int k = 0; k < 20; ++k) {
        auto r = client.call(1, text("c" + std::to_string(k)));
        ASSERT_TRUE(r.ok());
        std::lock_guard<std::mutex> g(m);
        // Every event sent before the reply was delivered before the call returned.
        ASSERT_EQ(seen.size(), size_t(3 * (k + 1)));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(seen[3 * k + i],
                      std::to_string(100 + i) + ":c" + std::to_string(k) + "." + std::to_string(i));
    }
}

TEST_F(RpcTest, EventDuringASynchronousCallRunsOnTheCallersThreadThroughThePump) {
    // The dispatcher posts to a queue that only the calling thread drains, as a window
    // message queue would be; the call pumps it while it waits.
    std::mutex qm;
    std::deque<std::function<void()>> queue;
    auto drain = [&] {
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard<std::mutex> g(qm);
                if (queue.empty()) return;
                t = std::move(queue.front());
                queue.pop_front();
            }
            t();
        }
    };
    std::atomic<bool> seenByHandler{false};
    Server server(opt);
    server.handle(1, [&](PendingCall c) {
        // Answer only once the client has handled the event: proves delivery while waiting.
        c.connection()->sendEvent(5, text("during"));
        bool ok = eventually([&] { return seenByHandler.load(); });
        c.reply(ok ? 1 : 0);
    });
    server.handle(2, [&](PendingCall c) {
        // Event immediately followed by the reply: the final pump still delivers it.
        c.connection()->sendEvent(6, text("just before"));
        c.reply(2);
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    std::vector<std::string> events;
    std::thread::id eventThread;
    client.setEventDispatcher([&](std::function<void()> task) {
        std::lock_guard<std::mutex> g(qm);
        queue.push_back(std::move(task));
    });
    client.setEventHandler([&](Event& e) {
        eventThread = std::this_thread::get_id();
        events.push_back(str(e.payload));
        seenByHandler = true;
    });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    CallOptions o;
    o.whileWaiting = drain;
    auto r = client.call(1, {}, {}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 1);
    EXPECT_EQ(eventThread, std::this_thread::get_id());
    for (int k = 0; k < 20; ++k) {
        events.clear();
        r = client.call(2, {}, {}, o);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(events, std::vector<std::string>{"just before"});
    }
}

TEST_F(RpcTest, ClientGoneCancelsParkedCallsThenDisconnectsThenFreesState) {
    struct HandleState {
        explicit HandleState(std::atomic<int>* f) : freed(f) {}
        std::atomic<int>* freed;
        ~HandleState() { ++*freed; }
    };
    std::atomic<int> freed{0};
    std::mutex m;
    std::vector<std::string> order;
    Parking parking;
    Server server(opt);
    server.onConnect([&](Connection& c) {
        c.setState(std::make_shared<HandleState>(&freed));
        return true;
    });
    server.onDisconnect([&](Connection& c) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(std::string("disconnect, state ") + (c.state<HandleState>() ? "kept" : "gone") +
                        ", cancels " + std::to_string(parking.cancels));
    });
    server.handle(1, [&](PendingCall c) { parking.park(std::move(c)); });
    ASSERT_EQ(server.start(), Errc::Ok);
    {
        Client client;
        ASSERT_EQ(client.connect(path), Errc::Ok);
        auto a = client.callAsync(1);
        auto b = client.callAsync(1);
        ASSERT_TRUE(parking.waitFor(2));
        client.close();
        EXPECT_EQ(a.get().error, Errc::NotConnected);
    }
    ASSERT_TRUE(eventually([&] { return freed.load() == 1; }));
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(order, std::vector<std::string>{"disconnect, state kept, cancels 2"});
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(RpcTest, ServerGoneEndsCallsAndTellsTheClient) {
    Parking parking;
    auto server = std::make_unique<Server>(opt);
    server->handle(1, [&](PendingCall c) { parking.park(std::move(c)); });
    ASSERT_EQ(server->start(), Errc::Ok);
    Client client;
    std::atomic<bool> told{false};
    client.setDisconnectHandler([&] { told = true; });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    auto a = client.callAsync(1);
    ASSERT_TRUE(parking.waitFor(1));
    server.reset();
    EXPECT_EQ(a.get().error, Errc::Disconnected);
    EXPECT_TRUE(eventually([&] { return told.load(); }));
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.call(1).error, Errc::Disconnected);
    EXPECT_EQ(parking.cancels, 1);
}

TEST_F(RpcTest, DescriptorsTravelBothWays) {
    Server server(opt);
    // The request brings the write end of a pipe; the server writes into it and answers
    // with a memory file of its own.
    server.handle(1, [](PendingCall c) {
        if (c.fds().size() != 1) return void(c.reply(-1));
        (void)!::write(c.fds()[0].get(), "from server", 11);
        UniqueFd mem(::memfd_create("rpc-test", MFD_CLOEXEC));
        (void)!::write(mem.get(), "memfd body", 10);
        std::vector<UniqueFd> out;
        out.push_back(std::move(mem));
        c.reply(0, {}, std::move(out));
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    UniqueFd rd(p[0]);
    std::vector<UniqueFd> fds;
    fds.emplace_back(p[1]);
    auto r = client.call(1, {}, std::move(fds));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.reply.status, 0);
    char buf[32] = {};
    ASSERT_EQ(::read(rd.get(), buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "from server");
    ASSERT_EQ(r.reply.fds.size(), 1u);
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(::pread(r.reply.fds[0].get(), buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "memfd body");
    EXPECT_TRUE(::fcntl(r.reply.fds[0].get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(RpcTest, BroadcastReachesEveryClient) {
    Server server(opt);
    ASSERT_EQ(server.start(), Errc::Ok);
    Client a, b;
    std::atomic<int> got{0};
    a.setEventHandler([&](Event& e) { got += int(e.code); });
    b.setEventHandler([&](Event& e) { got += int(e.code); });
    ASSERT_EQ(a.connect(path), Errc::Ok);
    ASSERT_EQ(b.connect(path), Errc::Ok);
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 2; }));
    EXPECT_EQ(server.broadcastEvent(10, text("all")), 2u);
    EXPECT_TRUE(eventually([&] { return got.load() == 20; }));
}

TEST_F(RpcTest, MalformedFramesCloseTheConnectionAndTheServerGoesOn) {
    std::mutex km;
    std::vector<PendingCall> keep;
    Server server(opt);
    // Requests are parked, so id 9 stays in flight for the duplicate case.
    server.handle(1, [&](PendingCall c) {
        std::lock_guard<std::mutex> g(km);
        keep.push_back(std::move(c));
    });
    server.handle(2, [](PendingCall c) { c.reply(2); });
    ASSERT_EQ(server.start(), Errc::Ok);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* logged;
    };
    auto frame = [](FrameKind k, uint32_t id) { return encodeFrame(k, id, 1, 0, {}); };
    std::vector<uint8_t> twice = frame(FrameKind::Request, 9);
    {
        auto again = frame(FrameKind::Request, 9);
        twice.insert(twice.end(), again.begin(), again.end());
    }
    const Case cases[] = {
        {"short", {5, 0, 0, 0, 1, 0, 0, 0, 0}, "frame shorter than its header"},
        {"oversized", {1, 0, 0, 2}, "frame over the size limit"},
        {"unknown kind", {13, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "unknown frame kind"},
        {"reply from a client", frame(FrameKind::Reply, 1), "unexpected frame kind 2"},
        {"hello from a client", frame(FrameKind::Hello, 0), "unexpected frame kind 5"},
        {"request id reused", twice, "request id reused while in flight"},
    };
    for (const auto& c : cases) {
        UniqueFd s = helloSocket(path);
        ASSERT_TRUE(s) << c.name;
        detail::InFrame hello;
        std::string why;
        ASSERT_EQ(detail::readFrame(s.get(), hello, kMaxFrameSize, why), detail::ReadResult::Ok);
        EXPECT_EQ(hello.header.kind, FrameKind::Hello);
        ASSERT_EQ(::send(s.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        // The server hangs up (a reply to the first request of the duplicate case may come
        // first, never anything after the end).
        struct timeval tv {3, 0};
        ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ssize_t n;
        while ((n = ::recv(s.get(), buf, sizeof buf, 0)) > 0) {
        }
        // A hang-up with unread bytes left on the server's side arrives as a reset.
        EXPECT_TRUE(n == 0 || errno == ECONNRESET) << c.name << ": " << std::strerror(errno);
        EXPECT_TRUE(eventually([&] { return logged().find(c.logged) != std::string::npos; }))
            << c.name << "\n" << logged();
    }
    // Still serving.
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    EXPECT_EQ(client.call(2).reply.status, 2);
    auto call = client.callAsync(1);
    server.stop();
    EXPECT_EQ(call.get().error, Errc::Disconnected);
}

TEST_F(RpcTest, ClientDropsAServerThatBreaksTheProtocol) {
    struct Case {
        const char* name;
        std::vector<uint8_t> afterHello;
    };
    const Case cases[] = {
        {"reply to an unknown id", encodeFrame(FrameKind::Reply, 77, 1, 0, {})},
        {"kind 0", {13, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"oversized", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"request to a client", encodeFrame(FrameKind::Request, 1, 1, 0, {})},
        {"second hello", encodeFrame(FrameKind::Hello, 0, kProtocolVersion, 0, {})},
    };
    for (const auto& c : cases) {
        // A fake server on a raw socket.
        UniqueFd ls(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un addr;
        socklen_t alen;
        ::unlink(path.c_str());
        ASSERT_TRUE(detail::fillAddress(path, addr, alen));
        ASSERT_EQ(::bind(ls.get(), reinterpret_cast<sockaddr*>(&addr), alen), 0);
        ASSERT_EQ(::listen(ls.get(), 4), 0);
        std::thread fake([&] {
            UniqueFd s(::accept4(ls.get(), nullptr, nullptr, SOCK_CLOEXEC));
            detail::InFrame req;
            std::string why;
            // The client's hello, then ours.
            if (detail::readFrame(s.get(), req, kMaxFrameSize, why) != detail::ReadResult::Ok ||
                req.header.kind != FrameKind::Hello)
                return;
            auto hello = encodeFrame(FrameKind::Hello, 0, kProtocolVersion, 0, {});
            (void)!::send(s.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
            // The bad frame follows the client's first request.
            if (detail::readFrame(s.get(), req, kMaxFrameSize, why) != detail::ReadResult::Ok) return;
            (void)!::send(s.get(), c.afterHello.data(), c.afterHello.size(), MSG_NOSIGNAL);
            char b[64];
            while (::recv(s.get(), b, sizeof b, 0) > 0) {
            }
        });
        Client client;
        std::atomic<bool> down{false};
        client.setDisconnectHandler([&] { down = true; });
        EXPECT_EQ(client.connect(path), Errc::Ok) << c.name;
        auto call = client.callAsync(1);
        EXPECT_EQ(call.get().error, Errc::Disconnected) << c.name;
        EXPECT_TRUE(eventually([&] { return down.load(); })) << c.name;
        EXPECT_FALSE(client.connected()) << c.name;
        client.close();
        fake.join();
    }
}

TEST_F(RpcTest, StaleSocketIsReplacedOtherFilesAndLiveServersAreNot) {
    // A socket file nobody listens on (left by a crashed server).
    {
        UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un addr;
        socklen_t alen;
        ASSERT_TRUE(detail::fillAddress(path, addr, alen));
        ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), alen), 0);
    }
    Server first(opt);
    ASSERT_EQ(first.start(), Errc::Ok);
    Client c;
    ASSERT_EQ(c.connect(path), Errc::Ok);

    Server second(opt);
    std::string error;
    EXPECT_EQ(second.start(&error), Errc::System);
    EXPECT_NE(error.find("a server is already listening"), std::string::npos) << error;
    EXPECT_TRUE(c.connected());

    const std::string plain = dir + "/plain";
    { FILE* f = std::fopen(plain.c_str(), "w"); std::fputs("keep", f); std::fclose(f); }
    ServerOptions o2 = opt;
    o2.socketPath = plain;
    Server third(o2);
    EXPECT_EQ(third.start(&error), Errc::System);
    EXPECT_NE(error.find("exists and is not a socket"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(plain), 4u);

    first.stop();
    EXPECT_FALSE(std::filesystem::exists(path));  // the server removes its own socket
}

TEST_F(RpcTest, GroupServerSocketIsGroupReadable) {
    opt.group = ::getegid();
    Server server(opt);
    ASSERT_EQ(server.start(), Errc::Ok);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());
}

TEST_F(RpcTest, IdleShutdownAboutOneSecondAfterTheLastClientInVirtualTime) {
    clock::VirtualClock vc(false);  // time moves only when the test says so
    clock::ScopedClock scoped(vc);
    std::atomic<int> fired{0};
    Server server(opt);
    server.setIdleShutdown(1s, [&] { ++fired; });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    // While a client stays, time can run on and nothing happens.
    vc.advance(10s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired.load(), 0);
    client.close();
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
    std::this_thread::sleep_for(30ms);
    vc.advance(900ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired.load(), 0);  // not yet a second
    clock::Duration more{0};
    while (fired.load() == 0 && more < 3s) {
        vc.advance(100ms);
        more += 100ms;
        // The monitor sees the time when it next runs, however late a busy machine runs it;
        // time moves on only after it had a fair chance to.
        eventually([&] { return fired.load() != 0; }, 1s);
    }
    EXPECT_EQ(fired.load(), 1);
    // About one second after the last client left (more only if the monitor was slow to
    // see the client go, under load).
    EXPECT_LE(more, 1100ms);
    server.waitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(path));
    Client late;
    EXPECT_EQ(late.connect(path), Errc::NoServer);
}

TEST_F(RpcTest, ServerNobodyReachesEndsToo) {
    clock::VirtualClock vc;
    clock::ScopedClock scoped(vc);
    std::atomic<int> fired{0};
    Server server(opt);
    server.setIdleShutdown(1s, [&] { ++fired; });
    ASSERT_EQ(server.start(), Errc::Ok);
    server.waitUntilIdle();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_GE(vc.elapsed(), 1s);
}

TEST_F(RpcTest, PrivateDirectoryChecks) {
    const std::string d = dir + "/priv";
    std::string error;
    ASSERT_TRUE(ensurePrivateDir(d, std::nullopt, &error)) << error;
    struct stat st;
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A loose mode on our own folder is tightened.
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
    ASSERT_TRUE(ensurePrivateDir(d, std::nullopt, &error)) << error;
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A symlink in its place is refused, even to a good folder.
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(d.c_str(), link.c_str()), 0);
    EXPECT_FALSE(ensurePrivateDir(link, std::nullopt, &error));
    EXPECT_NE(error.find("symlink"), std::string::npos) << error;
    // A plain file is refused.
    const std::string file = dir + "/file";
    { FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    EXPECT_FALSE(ensurePrivateDir(file, std::nullopt, &error));
    if (::geteuid() == 0) {
        const std::string other = dir + "/other";
        ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ensurePrivateDir(other, std::nullopt, &error));
        EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
    }
    // The default folder: under XDG_RUNTIME_DIR when set.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(defaultSocketDir(&error), dir + "/tunedeck");
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(RpcTest, TooLargeRequestsAreRefusedLocally) {
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(0); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    std::vector<uint8_t> huge(kMaxPayloadSize + 1);
    EXPECT_EQ(client.call(1, huge).error, Errc::TooLarge);
    std::vector<uint8_t> big(1 << 20, 0x5A);
    auto r = client.call(1, big);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(client.connected());
}

TEST_F(RpcTest, CallFromAnEventHandlerOnTheReaderThreadIsRefusedNotHung) {
    Server server(opt);
    server.handle(1, [](PendingCall c) {
        c.connection()->sendEvent(1);
        c.reply(0);
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    std::atomic<int> inner{-1};
    std::atomic<int> innerErrno{0};
    client.setEventHandler([&](Event&) {
        inner = int(client.call(1).error);
        innerErrno = errno;
    });
    ASSERT_EQ(client.connect(path), Errc::Ok);
    ASSERT_TRUE(client.call(1).ok());
    ASSERT_TRUE(eventually([&] { return inner.load() != -1; }));
    EXPECT_EQ(Errc(inner.load()), Errc::System);
    EXPECT_EQ(innerErrno.load(), EDEADLK);
}

// ---------------------------------------------------------------------------------------
// Abusive clients: the server's memory and threads stay bounded and it goes on serving.

namespace {

long statusField(const char* name) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
    std::fclose(f);
    return v;
}

UniqueFd greetedSocket(const std::string& path) {
    UniqueFd s = helloSocket(path);
    if (!s) return s;
    detail::InFrame hello;
    std::string why;
    if (detail::readFrame(s.get(), hello, kMaxFrameSize, why) != detail::ReadResult::Ok) return {};
    return s;
}

// Whether the peer has taken in every byte sent on `s`: a local stream socket counts what
// it sent as its own until the reader has read it.
bool allTaken(int s) {
    int left = 0;
    return ::ioctl(s, TIOCOUTQ, &left) == 0 && left == 0;
}

// Whether every thread of this process but the caller is blocked (in a wait, a poll, a
// read): a server thread that took bytes in has then acted on them (started its deadline).
bool othersBlocked() {
    const auto self = std::to_string(::gettid());
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        if (t.path().filename() == self) continue;
        std::ifstream in(t.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') return false;
    }
    return true;
}

// The start of a request announcing `length` bytes after the length prefix, and `sent`
// payload bytes of it.
std::vector<uint8_t> announced(uint32_t length, size_t sent) {
    std::vector<uint8_t> b = encodeFrame(FrameKind::Request, 7, 1, 0, {});
    b[0] = uint8_t(length);
    b[1] = uint8_t(length >> 8);
    b[2] = uint8_t(length >> 16);
    b[3] = uint8_t(length >> 24);
    b.insert(b.end(), sent, uint8_t('x'));
    return b;
}

} // namespace

TEST_F(RpcTest, AnnouncedFramesCostOnlyWhatArrives) {
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(int32_t(c.payload().size())); });
    ASSERT_EQ(server.start(), Errc::Ok);
    const long before = statusField("VmRSS");
    std::vector<UniqueFd> abusers;
    for (int i = 0; i < 50; ++i) {
        UniqueFd s = greetedSocket(path);
        ASSERT_TRUE(s);
        auto b = announced(uint32_t(kMaxFrameSize), 100);
        ASSERT_EQ(::send(s.get(), b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
        abusers.push_back(std::move(s));
    }
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 50; }));
    // Every reader has taken its bytes in.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(abusers.begin(), abusers.end(), [](const UniqueFd& s) { return allTaken(s.get()); });
    }));
    const long grown = statusField("VmRSS") - before;
    // 50 x 16 MiB allocated up front would be 800 MB; what arrived is 5 KB.
    EXPECT_LT(grown, 64 * 1024) << "kB";
    // A frame that really is large still arrives whole.
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    std::vector<uint8_t> big(3 << 20, 0x5A);
    auto r = client.call(1, big);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, int32_t(big.size()));
}

TEST_F(RpcTest, AClientStoppedInsideAFrameIsDroppedAfterTheDeadline) {
    clock::VirtualClock vc(false);
    clock::ScopedClock use(vc);
    opt.frameTimeout = 10s;
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(1); });
    ASSERT_EQ(server.start(), Errc::Ok);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"inside the header", {30, 0, 0, 0, 1, 0}},
        {"inside the payload", announced(kHeaderSize + 1000, 400)},
        {"announced 16 MiB", announced(uint32_t(kMaxFrameSize), 10)},
    };
    for (const auto& c : cases) {
        UniqueFd s = greetedSocket(path);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(::send(s.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        ASSERT_TRUE(eventually([&] { return server.connectionCount() == 1; })) << c.name;
        // The reader has taken the bytes and waits for the rest: its deadline runs from now.
        ASSERT_TRUE(eventually([&] { return allTaken(s.get()) && othersBlocked(); })) << c.name;
        vc.advance(5s);  // half the deadline: still held
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(server.connectionCount(), 1u) << c.name;
        vc.advance(6s);
        EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; })) << c.name;
        char buf[16];
        struct timeval tv {3, 0};
        ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(::recv(s.get(), buf, sizeof buf, 0), 0) << c.name;
    }
    EXPECT_NE(logged().find("stopped inside a frame"), std::string::npos) << logged();
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    EXPECT_EQ(client.call(1).reply.status, 1);
}

// Silent peers (they connect and say nothing) far past the limit: they never keep a real
// client out, whichever comes first; a server full of real clients refuses a newcomer with
// a busy hello it can tell apart, logged, and serves again once one leaves.
TEST_F(RpcTest, SilentPeersPastTheLimitGiveWayToRealClients) {
    // A thousand connections need their descriptors on this side too.
    struct rlimit rl {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    const rlim_t want = 2600;
    if (rl.rlim_cur < want && rl.rlim_max >= want) {
        rl.rlim_cur = want;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    ::getrlimit(RLIMIT_NOFILE, &rl);
    const int attempts = rl.rlim_cur >= want ? 1000 : int(rl.rlim_cur / 3);
    opt.maxConnections = 50;
    Server server(opt);
    std::atomic<int> connects{0};
    server.onConnect([&](Connection&) {
        ++connects;
        return true;
    });
    server.handle(1, [](PendingCall c) { c.reply(1); });
    ASSERT_EQ(server.start(), Errc::Ok);
    const long threadsBefore = statusField("Threads");
    std::vector<UniqueFd> silent;
    auto flood = [&](int n) {
        for (int i = 0; i < n; ++i) {
            UniqueFd s = detail::connectUnix(path);
            ASSERT_TRUE(s) << i << ": " << std::strerror(errno);
            silent.push_back(std::move(s));
        }
    };
    flood(attempts);
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 50; }, 10s));
    EXPECT_LE(statusField("Threads") - threadsBefore, 50 + 8);
    EXPECT_NE(logged().find("no hello yet"), std::string::npos) << logged();
    // A real client gets in, and calls, with the server still full of silent peers, before
    // and after more of them came.
    std::vector<std::unique_ptr<Client>> real;
    for (int k = 0; k < 3; ++k) {
        real.push_back(std::make_unique<Client>());
        ASSERT_EQ(real.back()->connect(path), Errc::Ok) << k;
        EXPECT_EQ(real.back()->call(1).reply.status, 1) << k;
        flood(100);
    }
    for (auto& c : real) EXPECT_EQ(c->call(1).reply.status, 1);
    EXPECT_EQ(connects.load(), 3);  // a silent peer is never admitted to the server's work
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 50; }, 10s));

    // Full of real clients that sit idle: a newcomer takes the room of the one idle the
    // longest, and the others are served on. (The silent peers are gone first, as the
    // server sees it.)
    silent.clear();
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == real.size(); }));
    while (real.size() < 50) {
        real.push_back(std::make_unique<Client>());
        ASSERT_EQ(real.back()->connect(path), Errc::Ok) << real.size();
    }
    // Each calls once, the first last: the second is then idle the longest.
    for (size_t i = 1; i < real.size(); ++i) EXPECT_EQ(real[i]->call(1).reply.status, 1) << i;
    EXPECT_EQ(real[0]->call(1).reply.status, 1);
    {
        Client newcomer;
        ASSERT_EQ(newcomer.connect(path), Errc::Ok);
        EXPECT_EQ(newcomer.call(1).reply.status, 1);
        EXPECT_TRUE(eventually([&] { return !real[1]->connected(); })) << logged();
    }
    EXPECT_NE(logged().find("closed: idle the longest"), std::string::npos) << logged();
    for (size_t i = 0; i < real.size(); ++i) {
        if (i == 1) continue;
        EXPECT_EQ(real[i]->call(1).reply.status, 1) << i;
    }
    EXPECT_TRUE(eventually([&] { return logged().find("connection(s) closed to make room for newcomers") !=
                                        std::string::npos; })) << logged();
}

// While the connection that gave way cannot end yet (its handler does not return), a
// further newcomer finds no room: it is refused with a busy hello it can tell apart,
// logged, and the server serves again once the handler returns. (The server waits two
// seconds of real time for the closed connection to end: this test takes that long.)
TEST_F(RpcTest, ANewcomerIsRefusedAsBusyWhenNoConnectionCanGiveWay) {
    opt.maxConnections = 2;
    Server server(opt);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> inside{0};
    server.handle(1, [](PendingCall c) { c.reply(1); });
    server.handle(2, [&](PendingCall c) {
        ++inside;
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return release; });
        c.reply(2);
    });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client a, b;
    ASSERT_EQ(a.connect(path), Errc::Ok);
    ASSERT_EQ(b.connect(path), Errc::Ok);
    auto ca = a.callAsync(2);
    auto cb = b.callAsync(2);
    ASSERT_TRUE(eventually([&] { return inside.load() == 2; }));
    // The first newcomer gets in: one of the two busy ones is closed for it (it cannot end
    // before its handler returns).
    Client third;
    ASSERT_EQ(third.connect(path), Errc::Ok);
    EXPECT_EQ(third.call(1).reply.status, 1);
    {
        Client refused;
        EXPECT_EQ(refused.connect(path), Errc::Busy);
    }
    EXPECT_NE(logged().find("3 connections already open"), std::string::npos) << logged();
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    // One of the two busy calls lost its connection, the other is answered.
    ASSERT_TRUE(ca.wait(10s));
    ASSERT_TRUE(cb.wait(10s));
    EXPECT_EQ(int(ca.get().ok()) + int(cb.get().ok()), 1);
    Client client;
    ASSERT_TRUE(eventually([&] { return client.connect(path) == Errc::Ok; }, 10s));
    EXPECT_EQ(client.call(1).reply.status, 1);
    EXPECT_NE(logged().find("connection(s) refused while the connection limit was reached"),
              std::string::npos) << logged();
}

// A peer that connects and says nothing is dropped after the hello deadline (on the
// program's clock), and so is one whose first frame is not a hello; a client that greets
// is held as long as it likes.
TEST_F(RpcTest, APeerWithoutAHelloIsDroppedAfterTheDeadline) {
    clock::VirtualClock vc(false);
    clock::ScopedClock use(vc);
    opt.helloTimeout = 10s;
    Server server(opt);
    server.handle(1, [](PendingCall c) { c.reply(1); });
    ASSERT_EQ(server.start(), Errc::Ok);
    Client client;
    ASSERT_EQ(client.connect(path), Errc::Ok);
    UniqueFd silent = detail::connectUnix(path);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 2; }));
    vc.advance(9s);
    EXPECT_EQ(client.call(1).reply.status, 1);
    EXPECT_EQ(server.connectionCount(), 2u);
    vc.advance(2s);
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 1; }));
    char buf[32];
    struct timeval tv {3, 0};
    ::setsockopt(silent.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::recv(silent.get(), buf, sizeof buf, 0), 0);  // hung up, nothing sent
    EXPECT_NE(logged().find("no hello within the deadline"), std::string::npos) << logged();

    UniqueFd rude = detail::connectUnix(path);
    auto req = encodeFrame(FrameKind::Request, 1, 1, 0, {});
    ASSERT_EQ(::send(rude.get(), req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    ASSERT_TRUE(eventually([&] { return logged().find("the first frame is not a hello") != std::string::npos; }))
        << logged();
    vc.advance(60s);
    EXPECT_EQ(client.call(1).reply.status, 1);
    EXPECT_TRUE(client.connected());
}
