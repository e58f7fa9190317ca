// Events pushed by a server reach the client's owning thread through its window-message
// queue: not on the reader thread, in order, and also while that thread waits in a call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/rpc.h"
#include "platform/rpc_winmsg.h"

using namespace tunedeck;
using namespace tunedeck::rpc;
using namespace std::chrono_literals;

namespace {

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct TempSocket {
    TempSocket() {
        char tmpl[] = "/tmp/rpc-winmsg-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/s";
    }
    ~TempSocket() { std::filesystem::remove_all(dir); }
    std::string dir, path;
};

} // namespace

TEST(WinmsgEventDispatcher, EventsRunOnTheOwnerThreadInOrderWhenItPumps) {
    TempSocket sock;
    ServerOptions opt;
    opt.socketPath = sock.path;
    Server server(opt);
    server.handle(1, [](PendingCall c) {
        for (int i = 0; i < 50; ++i) c.connection()->sendEvent(7, bytes(std::to_string(i)));
        c.reply(0);
    });
    server.handle(2, [](PendingCall c) {
        c.connection()->sendEvent(8, bytes("during"));
        c.reply(0);
    });
    ASSERT_EQ(server.start(), Errc::Ok);

    WinmsgEventDispatcher events;
    Client client;
    client.setEventDispatcher(events.dispatcher());
    std::vector<std::string> seen;
    bool offThread = false;
    const auto owner = std::this_thread::get_id();
    client.setEventHandler([&](Event& e) {
        if (std::this_thread::get_id() != owner) offThread = true;
        seen.emplace_back(e.payload.begin(), e.payload.end());
    });
    ASSERT_EQ(client.connect(sock.path), Errc::Ok);

    // Without a pump nothing runs: the events wait in the owner's queue.
    ASSERT_TRUE(client.call(1, {}).ok());
    for (int k = 0; k < 300 && seen.size() < 50; ++k) {
        winmsg::ProcessPendingMessages();
        if (seen.size() < 50) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], std::to_string(i));
    EXPECT_FALSE(offThread);

    // While the owner waits in a call that pumps its messages, the event is delivered
    // before the call returns.
    seen.clear();
    CallOptions o;
    o.whileWaiting = [] { winmsg::ProcessPendingMessages(); };
    ASSERT_TRUE(client.call(2, {}, {}, o).ok());
    EXPECT_EQ(seen, std::vector<std::string>{"during"});
    EXPECT_FALSE(offThread);
    client.close();
    server.stop();
}

TEST(WinmsgEventDispatcher, TasksAfterTheDispatcherIsGoneAreDropped) {
    std::function<void(std::function<void()>)> post;
    {
        WinmsgEventDispatcher d;
        post = d.dispatcher();
    }
    bool ran = false;
    post([&] { ran = true; });
    winmsg::ProcessPendingMessages();
    EXPECT_FALSE(ran);
}
