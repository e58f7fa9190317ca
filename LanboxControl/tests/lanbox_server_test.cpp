// The server process started by its clients: discovery, controllers, commands, files,
// asynchronous messages per client, shutdown after the last client, registration switches.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "lanbox/errors.h"
#include "lanbox/lanbox_client.h"
#include "lanbox/protocol.h"
#include "lanbox/rbootp.h"
#include "platform/registry.h"
#include "sim/controller.h"
#include "test_support.h"
#include "server_process.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;
using namespace std::chrono_literals;

using namespace tunedeck::lanbox::test;

namespace {

int runServer(std::vector<std::string> args) {
    args.insert(args.begin(), VQTCPIP_EXECUTABLE);
    return runProgram(args);
}

struct Recorder : IDeliverAsyncMessage {
    int32_t SendAsyncMessage(const std::string& message, int8_t type, const std::string& ip) override {
        std::lock_guard<std::mutex> g(m);
        got.push_back(message + "|" + std::to_string(type) + "|" + ip);
        cv.notify_all();
        return 0;
    }
    bool waitFor(size_t n, std::chrono::milliseconds wait = 2000ms) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, wait, [&] { return got.size() >= n; });
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
};

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TUNEDECK_HOME", dir.path.c_str(), 1);
        socket = (dir.path / "vqtcpip.sock").string();
        ::setenv("TUNEDECK_VQTCPIP_SOCKET", socket.c_str(), 1);
        ASSERT_EQ(runServer({"-RegServer"}), 0);
        reg = std::make_unique<registry::Registry>();
        std::ofstream(dir.path / "pool.txt") << "127.0.0.9\n";
        reg->setString(kServerRegistryKey, "IP Pool File Path", (dir.path / "pool.txt").string());
        reg->setString(kServerRegistryKey, "RBOOTP Destination", "127.0.0.1");
        reg->setDword(kServerRegistryKey, "RBOOTP Port", rbootp.port());
        reg->setDword(kServerRegistryKey, "Controller Port", controller1->port());
        reg->setString(kServerRegistryKey, "Log Directory", dir.path.string());
        for (auto [serial, address, name] : {std::tuple{"S1", "127.0.0.2", "First"},
                                             std::tuple{"S2", "127.0.0.3", "Second"}}) {
            sim::SimRbootpDevice d;
            d.serial = serial;
            d.name = name;
            d.address = address;
            d.keepsAddress = true;
            d.dip = serial[1] == '1' ? 1 : 2;
            rbootp.addDevice(d);
        }
    }
    void TearDown() override {
        clients.clear();
        // The server this test started would end by itself two seconds from now; end it
        // at once so the tests stay short.
        if (const pid_t pid = serverPid(socket); pid > 0) ::kill(pid, SIGKILL);
        ::unsetenv("TUNEDECK_VQTCPIP_SOCKET");
        ::unsetenv("TUNEDECK_HOME");
    }
    LanboxClient& client() {
        LanboxClientOptions options;
        options.noticeHandler = [this](const Notice& n) {
            std::lock_guard<std::mutex> g(noticeLock);
            notices.push_back(n);
        };
        rpc::Errc error = rpc::Errc::Ok;
        auto c = LanboxClient::Create(options, &error);
        EXPECT_TRUE(c) << rpc::errcText(error);
        clients.push_back(std::move(c));
        return *clients.back();
    }
    void refresh(LanboxClient& c) {
        int32_t error = -1;
        ASSERT_EQ(c.IRefreshIPTable(&error), kS_OK);
        ASSERT_EQ(error, 0);
    }

    lanbox_test::TempDir dir;
    std::string socket;
    std::unique_ptr<registry::Registry> reg;
    sim::SimRbootp rbootp;
    std::unique_ptr<sim::SimController> controller1 = std::make_unique<sim::SimController>("127.0.0.2", 0);
    std::unique_ptr<sim::SimController> controller2 =
        std::make_unique<sim::SimController>("127.0.0.3", controller1->port());
    std::vector<std::unique_ptr<LanboxClient>> clients;
    std::mutex noticeLock;
    std::vector<Notice> notices;
};

TEST_F(Server, ActivationDiscoveryCommandsAndFiles) {
    LanboxClient& c = client();
    ASSERT_GT(serverPid(socket), 0);
    refresh(c);

    int32_t count = 0, error = -1;
    EXPECT_EQ(c.IGetNumberIPTableEntries(&count, &error), kS_OK);
    EXPECT_EQ(count, 2);
    std::string names, ips, serials, dips;
    EXPECT_EQ(c.IGetIPTableInfo(&names, &ips, &serials, &dips, &error), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(names, "First" + std::string(14, '\n') + "Second" + std::string(13, '\n'));
    EXPECT_EQ(ips, "127.0.0.2" + std::string(10, '\n') + "127.0.0.3" + std::string(10, '\n'));
    EXPECT_EQ(serials, "S1" + std::string(7, '\n') + "S2" + std::string(7, '\n'));
    EXPECT_EQ(dips, "1,2,");

    int32_t index = -1;
    std::string ip;
    ASSERT_EQ(c.ICreateController("", "", "S1", -1, &index, &error, &ip), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ip, "127.0.0.2");
    ASSERT_GE(index, 0);

    std::string response;
    EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(response, "VELTRA MC Ethernet 3.1.4\r\n");
    EXPECT_EQ(c.IExecuteCmdResponse(index, "bogus", &response, &error), kS_OK);
    EXPECT_EQ(error, kControllerErrorReply);
    EXPECT_EQ(response, "Unknown command\r\n");
    EXPECT_EQ(c.IExecuteCmdResponse(index, "a1.kp=5", &response, &error), kS_OK);
    EXPECT_EQ(response, "\r\n");
    EXPECT_EQ(c.IExecuteCmdResponse(128, "VER", &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 388);

    // An empty command: S_FALSE, the error left 0, the box's text told to the client.
    error = 5;
    EXPECT_EQ(c.IExecuteCmdResponse(index, "", &response, &error), kS_FALSE);
    EXPECT_EQ(error, 0);
    {
        std::lock_guard<std::mutex> g(noticeLock);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (Notice{"Vantorq LanboxControl Debug Message", 16,
                                      "IExecuteCmdResponse was called with an empty command string."}));
    }

    // Files both ways.
    const std::vector<uint8_t> bytes = {'P', 'R', 0, 0xE7, 0x18, '\r', '\n', 0xFF};
    lanbox_test::writeFile(dir.path / "prog.prg", bytes);
    EXPECT_EQ(c.ISendFile(index, "send prog.prg", (dir.path / "prog.prg").c_str(), &response, &error), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(response, "-->");
    {
        std::lock_guard<std::mutex> g(controller1->firmware().lock);
        EXPECT_EQ(controller1->firmware().files["prog.prg"], bytes);
        controller1->firmware().files["cam.cam"] = {1, 2, 3, 0xE7};
    }
    EXPECT_EQ(c.IRetrieveFile(index, "get cam.cam", (dir.path / "cam.cam").c_str(), &response, &error), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(lanbox_test::readFile(dir.path / "cam.cam"), (std::vector<uint8_t>{1, 2, 3, 0xE7}));
    EXPECT_EQ(c.ISendFile(index, "send x", (dir.path / "missing").c_str(), &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | kErrSendFileOpen);

    std::string text;
    EXPECT_EQ(c.IGetErrorMessage(kServerErrorBase | 204, &text), kS_OK);
    EXPECT_EQ(text, "Failed to open IP Pool file");

    EXPECT_EQ(c.IDestroyController(index, &error), kS_OK);
    EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 389);
}

// Two hundred peers of this user that connect and say nothing, past the server's 128
// connections: a real client still gets in and every one of its calls is served.
TEST_F(Server, SilentPeersDoNotLockARealClientOut) {
    LanboxClient& first = client();
    refresh(first);
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        silent.push_back(fd);
    }
    for (int k = 0; k < 5; ++k) {
        LanboxClient& c = client();
        ASSERT_TRUE(clients.back()) << k;
        int32_t count = 0, error = -1;
        EXPECT_EQ(c.IGetNumberIPTableEntries(&count, &error), kS_OK) << k;
        EXPECT_EQ(count, 2) << k;
        int32_t index = -1;
        std::string ip, response;
        ASSERT_EQ(c.ICreateController("", "", "S1", -1, &index, &error, &ip), kS_OK) << k;
        EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_OK) << k;
        EXPECT_EQ(response, "VELTRA MC Ethernet 3.1.4\r\n") << k;
        EXPECT_EQ(c.IDestroyController(index, &error), kS_OK) << k;
    }
    int32_t count = 0, error = -1;
    EXPECT_EQ(first.IGetNumberIPTableEntries(&count, &error), kS_OK);
    for (int fd : silent) ::close(fd);
}

TEST_F(Server, EachClientGetsOnlyItsOwnControllersMessages) {
    LanboxClient& a = client();
    LanboxClient& b = client();
    auto sinkA = std::make_shared<Recorder>(), sinkB = std::make_shared<Recorder>();
    a.Advise(sinkA);
    b.Advise(sinkB);
    refresh(a);
    int32_t ia = -1, ib = -1, error = 0;
    std::string ip;
    ASSERT_EQ(a.ICreateController("127.0.0.2", "", "", -1, &ia, &error, &ip), kS_OK);
    ASSERT_EQ(b.ICreateController("", "Second", "", -1, &ib, &error, &ip), kS_OK);
    EXPECT_EQ(ip, "127.0.0.3");
    // b also uses a's controller: same index, but a created it, so only a hears it.
    int32_t shared = -1;
    ASSERT_EQ(b.ICreateController("", "", "S1", -1, &shared, &error, &ip), kS_OK);
    EXPECT_EQ(shared, ia);
    ASSERT_TRUE(controller1->waitForConnections(1));
    ASSERT_TRUE(controller2->waitForConnections(1));

    controller1->sendAsync('M', "one");
    controller2->sendAsync('Q', "two");
    ASSERT_TRUE(sinkA->waitFor(1));
    ASSERT_TRUE(sinkB->waitFor(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sinkA->messages(), (std::vector<std::string>{"one|77|IP:127.0.0.2"}));
    EXPECT_EQ(sinkB->messages(), (std::vector<std::string>{"two|81|IP:127.0.0.3"}));

    // One user less leaves the shared controller connected for the other.
    EXPECT_EQ(b.IDestroyController(shared, &error), kS_OK);
    std::string response;
    EXPECT_EQ(a.IExecuteCmdResponse(ia, "VER", &response, &error), kS_OK);
    EXPECT_EQ(error, 0);

    // When a leaves, its controller's messages go nowhere; b still hears its own.
    clients.erase(clients.begin());
    std::this_thread::sleep_for(100ms);
    controller1->sendAsync('M', "lost");
    controller2->sendAsync('Q', "three");
    ASSERT_TRUE(sinkB->waitFor(2));
    EXPECT_EQ(sinkB->messages().back(), "three|81|IP:127.0.0.3");
    EXPECT_EQ(sinkA->messages().size(), 1u);
}

// ---- commands whose reply the controller's link sends ----------------------------------

sim::ControllerReply replyText(std::string text) {
    sim::ControllerReply r;
    r.text = std::move(text);
    return r;
}

// Two clients share one controller and command it at once, one of them from two threads,
// while the controller sends a notice ahead of each reply: the commands go out one at a
// time, every caller gets the replies to its own, and the notices reach the controller's
// creator once each, in the order they were sent.
TEST_F(Server, TwoClientsCommandOneControllerAtOnce) {
    const std::string tail(1300, '.');  // three frames a reply
    std::atomic<int> sent{0};
    controller1->setResponder([&](std::string_view c) {
        controller1->sendAsync('X', std::to_string(sent++));
        return replyText("echo:" + std::string(c) + tail);
    });
    LanboxClient& a = client();
    LanboxClient& b = client();
    auto sink = std::make_shared<Recorder>();
    a.Advise(sink);
    refresh(a);
    int32_t ia = -1, ib = -1, error = 0;
    std::string ip;
    ASSERT_EQ(a.ICreateController("", "", "S1", -1, &ia, &error, &ip), kS_OK);
    ASSERT_EQ(b.ICreateController("", "", "S1", -1, &ib, &error, &ip), kS_OK);
    ASSERT_EQ(ia, ib);
    constexpr int kEach = 40;
    auto commands = [&](LanboxClient& c, int32_t index, std::string who) {
        for (int i = 0; i < kEach; ++i) {
            const std::string command = who + std::to_string(i);
            std::string response;
            int32_t e = -1;
            EXPECT_EQ(c.IExecuteCmdResponse(index, command.c_str(), &response, &e), kS_OK);
            EXPECT_EQ(e, 0);
            EXPECT_EQ(response, "echo:" + command + tail);
        }
    };
    std::thread a1(commands, std::ref(a), ia, "a1-"), a2(commands, std::ref(a), ia, "a2-"),
        b1(commands, std::ref(b), ib, "b1-");
    a1.join();
    a2.join();
    b1.join();
    EXPECT_EQ(controller1->commands().size(), size_t(3 * kEach));
    ASSERT_TRUE(sink->waitFor(3 * kEach));
    const auto messages = sink->messages();
    ASSERT_EQ(messages.size(), size_t(3 * kEach));
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], std::to_string(i) + "|88|IP:127.0.0.2");
    controller1->setResponder(nullptr);
}

TEST_F(Server, ControllerSilenceAndLinkLossEndACommandWithTheirErrors) {
    reg->setString(kApiRegistryKey, "Install Directory", dir.path.string());
    std::ofstream(dir.path / "IPINI.ini") << "300 5\n";
    LanboxClient& c = client();
    refresh(c);
    int32_t index = -1, error = 0;
    std::string ip, response;
    ASSERT_EQ(c.ICreateController("", "", "S1", -1, &index, &error, &ip), kS_OK);

    // The controller closes the link halfway through a reply: what came, and the error.
    controller1->setFaults({.disconnectMidReply = true});
    controller1->setResponder([](std::string_view) { return replyText(std::string(1500, 'q')); });
    EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_OK);
    EXPECT_EQ(error, kServerErrorBase | kErrNoKeepAlive);
    EXPECT_EQ(response, std::string(600, 'q'));

    // The next command opens the link again.
    controller1->setFaults({});
    controller1->setResponder([](std::string_view) { return replyText("back"); });
    EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(response, "back");

    // The controller takes a command and says nothing.
    controller1->setFaults({.silence = true});
    EXPECT_EQ(c.IExecuteCmdResponse(index, "VER", &response, &error), kS_OK);
    EXPECT_EQ(error, kServerErrorBase | kErrNoKeepAlive);
    EXPECT_EQ(response, "\r\n");
}

// A client's session on one controller with the reply time-out at 2 s (IPINI.ini), the
// controller pacing its replies as the frames' moments say: a reply it stops before its
// prompt, one whose frames come over 3.3 s, one of translation errors that runs past its
// deadline (cut there, the next command going out after its rest), the same cut reply whose
// rest never comes, the stalled reply once more, then the network slowing past the time-out
// and speeding up again. Every command gets its own reply and nothing of another's; only the
// stalled replies and the two that came too late for their time-out fail.
TEST_F(Server, AReplyTheControllerNeverEndsCostsOnlyItsOwnCommand) {
    using Frame = sim::ControllerReply::Frame;
    const std::string translation = "errors found during translation";
    const std::string t1 = translation + " 1\r\n", t2 = translation + " 2\r\n", t3 = translation + " 3\r\n";
    const int32_t timedOut = kServerErrorBase | kErrNoKeepAlive;  // 0x81016c
    const std::vector<Frame> prompt = {{'P', "-->", 10ms}};
    auto line = [&](std::string text) { return std::vector<Frame>{{'D', std::move(text), 0ms}, prompt[0]}; };
    struct Step {
        std::string command;
        std::vector<Frame> frames;  // after the command came to the controller
        std::chrono::milliseconds delay;  // the network's, for this command's reply
        int32_t error;
        std::string response;
    };
    const std::vector<Step> session = {
        {"?stalled", {{'D', "part", 100ms}}, 0ms, timedOut, "part"},
        {"?spread",
         {{'D', "s1 ", 200ms}, {'D', "s2 ", 1000ms}, {'D', "s3 ", 2400ms}, {'D', "s4", 3000ms}, {'P', "-->", 3300ms}},
         0ms, 0, "s1 s2 s3 s4"},
        {"?translation",
         {{'D', t1, 200ms}, {'D', t2, 1000ms}, {'D', t3, 2400ms}, {'D', translation + " 4", 3000ms}, {'P', "-->", 3300ms}},
         0ms, 0, t1 + t2 + t3},
        {"?next", line("own"), 0ms, 0, "own"},
        {"?translation stops", {{'D', t1, 200ms}, {'D', t2, 1000ms}, {'D', t3, 2400ms}}, 0ms, 0, t1 + t2 + t3},
        {"?after the stop", line("fine"), 0ms, 0, "fine"},
        {"?stalled again", {{'D', "part", 100ms}}, 0ms, timedOut, "part"},
        {"?after", line("fine"), 0ms, 0, "fine"},
        {"?slow1", line("slow1"), 2500ms, timedOut, "\r\n"},
        {"?slow2", line("slow2"), 2500ms, timedOut, "\r\n"},
        {"?quick", line("quick"), 0ms, 0, "quick"},
        {"?last", line("last"), 0ms, 0, "last"},
    };
    controller1->setResponder([&](std::string_view command) {
        sim::ControllerReply r;
        for (const auto& step : session)
            if (step.command == command) r.frames = step.frames;
        return r;
    });
    reg->setString(kApiRegistryKey, "Install Directory", dir.path.string());
    std::ofstream(dir.path / "IPINI.ini") << "2000 5\n";
    LanboxClient& c = client();
    refresh(c);
    int32_t index = -1, error = 0;
    std::string ip, response;
    ASSERT_EQ(c.ICreateController("", "", "S1", -1, &index, &error, &ip), kS_OK);
    for (const auto& step : session) {
        controller1->setFaults({.replyDelay = step.delay});
        error = 0;
        response.clear();
        EXPECT_EQ(c.IExecuteCmdResponse(index, step.command.c_str(), &response, &error), kS_OK) << step.command;
        EXPECT_EQ(error, step.error) << step.command;
        EXPECT_EQ(response, step.response) << step.command;
    }
    controller1->setResponder(nullptr);
}

// A command still waiting for its reply when its client leaves, or when its controller is
// destroyed: the server stays whole, the destroyed controller answers its command first.
TEST_F(Server, CommandInFlightOutlivesItsClientAndItsController) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    controller1->setResponder([&](std::string_view command) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return open; });
        open = false;  // one command per opening
        return replyText("late:" + std::string(command));
    });
    auto letOneThrough = [&] {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    };

    LanboxClient& c = client();
    refresh(c);

    // A client that goes while its command waits.
    rpc::Client raw;
    ASSERT_EQ(raw.connect(socket), rpc::Errc::Ok);
    Writer create;
    create.bstr(std::string_view()).bstr(std::string_view()).bstr(std::string_view("S1")).i32(-1);
    auto created = raw.call(static_cast<uint32_t>(LanboxMethod::ICreateController), create.bytes());
    ASSERT_TRUE(created.ok());
    Reader r(created.reply.payload);
    const int32_t index = r.i32();
    ASSERT_GE(index, 0);
    Writer command;
    command.i32(index).bstr(std::string_view("gone"));
    auto pending = raw.callAsync(static_cast<uint32_t>(LanboxMethod::IExecuteCmdResponse), command.bytes());
    ASSERT_TRUE(controller1->waitForCommands(1));
    raw.close();
    letOneThrough();

    // The controller is still served, to the other client.
    int32_t same = -1, error = 0;
    std::string ip, response;
    ASSERT_EQ(c.ICreateController("", "", "S1", -1, &same, &error, &ip), kS_OK);
    EXPECT_EQ(same, index);
    auto first = std::async(std::launch::async, [&] {
        std::string text;
        int32_t e = -1;
        const int32_t hr = c.IExecuteCmdResponse(same, "next", &text, &e);
        return std::tuple{hr, text, e};
    });
    ASSERT_TRUE(controller1->waitForCommands(2));
    letOneThrough();
    EXPECT_EQ(first.get(), std::tuple(kS_OK, std::string("late:next"), 0));

    // Its last two users destroy it while a command waits for the reply: the command is
    // answered by the controller, then it goes.
    auto waiting = std::async(std::launch::async, [&] {
        std::string text;
        int32_t e = -1;
        const int32_t hr = c.IExecuteCmdResponse(same, "last", &text, &e);
        return std::tuple{hr, text, e};
    });
    ASSERT_TRUE(controller1->waitForCommands(3));
    EXPECT_EQ(c.IDestroyController(same, &error), kS_OK);  // the raw client's use
    auto destroyed = std::async(std::launch::async, [&] {
        int32_t e = -1;
        return std::pair{c.IDestroyController(same, &e), e};
    });
    letOneThrough();
    EXPECT_EQ(waiting.get(), std::tuple(kS_OK, std::string("late:last"), 0));
    EXPECT_EQ(destroyed.get(), std::pair(kS_OK, 0));
    EXPECT_EQ(c.IExecuteCmdResponse(same, "VER", &response, &error), kS_FALSE);
    EXPECT_EQ(error, kServerErrorBase | 389);
    controller1->setResponder(nullptr);
}

TEST_F(Server, EndsAboutOneSecondAfterTheLastClient) {
    client();
    const pid_t pid = serverPid(socket);
    ASSERT_GT(pid, 0);
    clients.clear();
    // A client within the second keeps the same server.
    std::this_thread::sleep_for(400ms);
    client();
    EXPECT_EQ(serverPid(socket), pid);
    const auto left = std::chrono::steady_clock::now();
    clients.clear();
    // No probing of the socket meanwhile: a probe is a client and would keep it alive.
    while (!processGone(pid) && std::chrono::steady_clock::now() - left < 4s) std::this_thread::sleep_for(20ms);
    const auto ended = std::chrono::steady_clock::now() - left;
    EXPECT_TRUE(processGone(pid));
    // One idle second, then the one-second pause after it stopped taking clients.
    EXPECT_GE(ended, 1800ms);
    EXPECT_LT(ended, 3500ms);
    // The next client starts a new one.
    client();
    const pid_t next = serverPid(socket);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, pid);
}

TEST_F(Server, RegistrationSwitches) {
    registry::Registry r;
    const struct {
        const char* arg;
        bool registered;
    } cases[] = {{"/unregserver", false}, {"-REGSERVER", true}, {"-UnRegServer", false},
                 {"/RegServer", true},    {"-unregserver", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(runServer({c.arg}), 0) << c.arg;
        EXPECT_EQ(r.keyExists(kLocalServerKey), c.registered) << c.arg;
        if (c.registered) {
            EXPECT_EQ(std::filesystem::canonical(*r.getString(kLocalServerKey, "")),
                      std::filesystem::canonical(VQTCPIP_EXECUTABLE));
        }
    }
    // Not registered: a client cannot start the server.
    rpc::Errc error = rpc::Errc::Ok;
    EXPECT_FALSE(LanboxClient::Create({}, &error));
    EXPECT_EQ(error, rpc::Errc::StartFailed);
}

} // namespace
