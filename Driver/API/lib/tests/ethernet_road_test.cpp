// The Ethernet road end to end: the device API starts the registered vqtcpip process on its
// first Ethernet use, which reaches simulated controllers on loopback. Commands, a
// controller's error reply, files both ways, asynchronous messages to the handler window,
// destroy and terminate (the server then ends by itself), the library's boxes for a server
// that is not registered or has gone, the busy message, and two processes each hearing only
// their own controllers.
#include "api_fixture.h"

#include "lanbox/errors.h"
#include "lanbox/protocol.h"
#include "sim/controller.h"
#include "testkit/ethernet_road.h"

#include "platform/clock.h"
#include "platform/winmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include "server_process.h"

using namespace vqtest;
using namespace std::chrono_literals;
namespace winmsg = tunedeck::winmsg;
namespace dialogs = tunedeck::dialogs;
namespace lanbox = tunedeck::lanbox;
namespace sim = tunedeck::sim;
namespace clk = tunedeck::clock;

using namespace tunedeck::lanbox::test;

namespace {

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() - start > limit) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct Received {
    std::string text;
    char type;
};
std::vector<Received> received;

winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m != WM_VQ_ASYNC_MESSAGE) return winmsg::DefWindowProc(h, m, w, l);
    char text[VQ_ASYNC_TEXT_SIZE] = {};
    char type = 0;
    EXPECT_EQ(VQAsyncGetMessage(static_cast<VQHGLOBAL>(l), text, sizeof text, &type), 0u);
    received.push_back({text, type});
    return 0;
}

// Lets this thread's messages run (the server's events arrive through them) until `done`
// or the time is up.
template <class F>
bool pumpUntil(F done, std::chrono::milliseconds limit = 3000ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        winmsg::ProcessPendingMessages();
        if (done()) return true;
        if (std::chrono::steady_clock::now() - start > limit) return false;
        std::this_thread::sleep_for(5ms);
    }
}

const std::string kConnectFailure =
    "The following COM error was encountered when attempting to connect to the LanboxControl:\n\n";

std::string callFailure(const char* method, const char* why) {
    return std::string("The following COM error was encountered when calling the TCPIP Control function ") +
           method + "():\n\n" + why;
}

// The road is the shared one (testkit/ethernet_road.h): two controllers on one command port
// and no controller card, in a home that keeps this process's own handler table.
class EthernetRoad : public ::testing::Test {
protected:
    void SetUp() override {
        boxes = std::make_shared<dialogs::ScriptedProvider>();
        scoped = std::make_unique<dialogs::ScopedProvider>(boxes);
        received.clear();
        tunedeck::testkit::EthernetRoadSetup setup;
        setup.commandPort = controller1->port();
        setup.controllers = {{.serial = "S1", .name = "First", .address = "127.0.0.2", .dip = 1},
                             {.serial = "S2", .name = "Second", .address = "127.0.0.3", .dip = 2}};
        setup.noCards = true;
        ASSERT_TRUE(road.open(home.dir(), setup));
        socket = road.socket();
    }
    void TearDown() override {
        road.close();
        if (handler) winmsg::DestroyWindow(handler);
        scoped.reset();
    }

    VQHANDLE controller(const char* descriptor, const char* name = "MC") {
        return VQCreateController(VQ_PRODUCT_CONTROLLER, name, VQ_COMM_ETHERNET, 0, descriptor);
    }
    winmsg::HWND makeHandler() {
        winmsg::RegisterClass("EthernetRoadHandler", &handlerProc);
        handler = winmsg::CreateWindow("EthernetRoadHandler", "handler");
        return handler;
    }
    std::vector<dialogs::MessageBoxRequest> messageBoxes() {
        return boxes->requestsOf<dialogs::MessageBoxRequest>();
    }
    std::string execute(VQHANDLE device, const char* command, uint32_t& result, int32_t length = 100) {
        std::vector<char> reply(static_cast<size_t>(length) + 8, 'x');
        result = VQExecuteCmdResponse(device, command, reply.data(), length);
        return reply.data();
    }

    TempHome home;
    tunedeck::testkit::EthernetRoad road;
    std::string socket;
    sim::SimRbootp& rbootp = road.rbootp;
    std::unique_ptr<sim::SimController> controller1 = std::make_unique<sim::SimController>("127.0.0.2", 0);
    std::unique_ptr<sim::SimController> controller2 =
        std::make_unique<sim::SimController>("127.0.0.3", controller1->port());
    std::shared_ptr<dialogs::ScriptedProvider> boxes;
    std::unique_ptr<dialogs::ScopedProvider> scoped;
    winmsg::HWND handler = 0;
};

TEST_F(EthernetRoad, TheFirstUseStartsTheServerAndRunsOneDiscovery) {
    EXPECT_EQ(serverPid(socket), 0);
    EXPECT_EQ(rbootp.discoverCount(), 0);
    int16_t count = -1;
    ASSERT_EQ(VQTCPGetNumDevices(&count), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_GT(serverPid(socket), 0);
    const int one = rbootp.discoverCount();
    EXPECT_GT(one, 0);
    // A second operation neither starts nor discovers.
    ASSERT_NE(controller("SN:S1"), 0u);
    EXPECT_EQ(rbootp.discoverCount(), one);
    // An explicit refresh is one more discovery, the same as the creation's.
    EXPECT_EQ(VQTCPRefreshDevices(), 0u);
    EXPECT_EQ(rbootp.discoverCount(), 2 * one);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(EthernetRoad, RefreshBeforeAnyClientIsTheCreationsDiscovery) {
    EXPECT_EQ(VQTCPRefreshDevices(), 0u);
    const int one = rbootp.discoverCount();
    EXPECT_GT(one, 0);
    EXPECT_EQ(VQTCPRefreshDevices(), 0u);
    EXPECT_EQ(rbootp.discoverCount(), 2 * one);
}

TEST_F(EthernetRoad, CommandsAndTheControllersErrorReply) {
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    const VQHANDLE axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
    ASSERT_NE(axis, 0u);
    uint32_t r = 1;
    EXPECT_EQ(execute(mc, "VER", r), "VELTRA MC Ethernet 3.1.4");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(execute(axis, "a1.kp=5", r), "");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(execute(axis, "?a1.kp", r), "5");
    EXPECT_EQ(r, 0u);
    ASSERT_EQ(controller1->commands(), (std::vector<std::string>{"VER", "a1.kp=5", "?a1.kp"}));

    // An error reply: the controller's text is the original device message.
    execute(mc, "bogus", r);
    EXPECT_EQ(r, 0x30027u);
    char text[200] = {};
    ASSERT_EQ(VQErrorGetOriginalDeviceMessage(text, sizeof text), 0u);
    EXPECT_STREQ(text, "Unknown command");
    VQApiErrorCode code = 0;
    ASSERT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), 0u);
    EXPECT_EQ(code, 0x30027u);
    EXPECT_STREQ(text, "Unknown command");

    // A reply cut to the caller's buffer.
    EXPECT_EQ(execute(mc, "VER", r, 7), "VELTRA");
    EXPECT_EQ(r, 0u);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(EthernetRoad, ServerErrorsAndTheirTexts) {
    // Not found: the server's text in the create failure box.
    EXPECT_EQ(controller("SN:S9"), 0u);
    auto shown = messageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "TCPIP CreateController Failed");
    EXPECT_EQ(shown[0].text,
              "TCPIP Control InitializeController failed:  The serial number that was specified could "
              "not be found.");
    char text[300] = {};
    ASSERT_EQ(VQErrorGetMessage(0x810000 | 389, text, sizeof text), 0u);
    EXPECT_STREQ(text, "There is not an open connection to the controller at the requested IP address.  "
                       "Please reestablish communication by restarting your application.");
    ASSERT_EQ(VQErrorGetMessage(0x810000 | 389, text, 12), 0u);
    EXPECT_STREQ(text, "There is no");
}

TEST_F(EthernetRoad, FilesBothWays) {
    const VQHANDLE mc = controller("IP:127.0.0.2");
    ASSERT_NE(mc, 0u);
    const std::vector<uint8_t> program = {'P', 'R', 0, 0xE7, 0x18, '\r', '\n', 0xFF};
    {
        std::ofstream out(home.dir() / "prog.prg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
    }
    EXPECT_EQ(VQPutFile(mc, "send prog.prg", (home.dir() / "prog.prg").c_str()), 0u);
    std::vector<uint8_t> cam(70000);
    for (size_t i = 0; i < cam.size(); ++i) cam[i] = static_cast<uint8_t>(i * 7);
    {
        std::lock_guard<std::mutex> g(controller1->firmware().lock);
        EXPECT_EQ(controller1->firmware().files["prog.prg"], program);
        controller1->firmware().files["cam.cam"] = cam;
    }
    EXPECT_EQ(VQGetFile(mc, "get cam.cam", (home.dir() / "cam.cam").c_str()), 0u);
    std::ifstream in(home.dir() / "cam.cam", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, cam);
    // A file the controller does not have: its error reply.
    EXPECT_EQ(VQGetFile(mc, "get none.cam", (home.dir() / "none.cam").c_str()), 0x30027u);
    char text[100] = {};
    ASSERT_EQ(VQErrorGetOriginalDeviceMessage(text, sizeof text), 0u);
    EXPECT_STREQ(text, "File not found");
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(EthernetRoad, AsynchronousMessagesReachTheHandlerWindowOfTheirController) {
    const winmsg::HWND h = makeHandler();
    ASSERT_EQ(VQAsyncSetHandler(h), 0u);
    ASSERT_NE(controller("SN:S1"), 0u);
    ASSERT_TRUE(controller1->waitForConnections(1));

    controller1->sendAsync('M', "Axis A1 following error");
    ASSERT_TRUE(pumpUntil([] { return received.size() >= 1; }));
    EXPECT_EQ(received[0].text, "Axis A1 following error");
    EXPECT_EQ(received[0].type, 'M');

    // Forwarding off: dropped without a box.
    ASSERT_EQ(VQAsyncEnableMessages(0), 0u);
    controller1->sendAsync('E', "dropped");
    pumpUntil([] { return false; }, 300ms);
    ASSERT_EQ(VQAsyncEnableMessages(1), 0u);
    controller1->sendAsync('E', "again");
    ASSERT_TRUE(pumpUntil([] { return received.size() >= 2; }));
    EXPECT_EQ(received[1].text, "again");
    EXPECT_EQ(received.size(), 2u);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(EthernetRoad, TerminateWithAMessageWaitingForTheHandlerGoesStraightOn) {
    const winmsg::HWND h = makeHandler();
    ASSERT_EQ(VQAsyncSetHandler(h), 0u);
    ASSERT_NE(controller("SN:S1"), 0u);
    ASSERT_TRUE(controller1->waitForConnections(1));
    controller1->sendAsync('M', "late");
    // Let the server's event run, but keep the block it posts waiting in the queue.
    std::vector<winmsg::MSG> held;
    ASSERT_TRUE(pumpUntil(
        [&] {
            winmsg::MSG m;
            while (winmsg::PeekMessage(m)) {
                if (m.hwnd == h && m.message == WM_VQ_ASYNC_MESSAGE)
                    held.push_back(m);
                else
                    winmsg::DispatchMessage(m);
            }
            return !held.empty();
        }));
    for (const auto& m : held) winmsg::PostMessage(m.hwnd, m.message, m.wParam, m.lParam);
    // Destroying the controller waits for the server without running the handler, whose
    // library call would wait for the context list that VQTerminate holds.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(VQTerminate(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    ASSERT_EQ(VQInitialize(), 0u);
    ASSERT_TRUE(pumpUntil([] { return !received.empty(); }));
    EXPECT_EQ(received[0].text, "late");
}

TEST_F(EthernetRoad, WithoutAHandlerWindowAMessageIsShownOnlyWhereItsRowHasRoom) {
    ASSERT_NE(controller("SN:S1"), 0u);
    ASSERT_TRUE(controller1->waitForConnections(1));
    // No row for the controller: nothing shown.
    controller1->sendAsync('M', "nobody");
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(messageBoxes().empty());
    // A row with a free slot: the box.
    ASSERT_EQ(VQAddToEthernetTable(0, "IP:127.0.0.2"), 0);
    controller1->sendAsync('M', "Drive fault");
    ASSERT_TRUE(pumpUntil([&] { return !messageBoxes().empty(); }));
    const auto shown = messageBoxes();
    EXPECT_EQ(shown[0].title, "Message from Veltra Controller (MC//SC)");
    EXPECT_EQ(shown[0].text, "Drive fault");
    EXPECT_EQ(shown[0].buttons, dialogs::Buttons::OK);
}

TEST_F(EthernetRoad, DestroyLeavesTheControllerAndTerminateLetsTheServerEnd) {
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    ASSERT_TRUE(controller1->waitForConnections(1));
    const pid_t pid = serverPid(socket);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(VQDestroyDevice(mc), 0u);
    EXPECT_TRUE(controller1->waitForConnections(0));
    uint32_t r = 0;
    execute(mc, "VER", r);
    EXPECT_EQ(r, VQ_ERROR_PARAMETER);

    ASSERT_NE(controller("SN:S2"), 0u);
    ASSERT_TRUE(controller2->waitForConnections(1));
    const auto left = std::chrono::steady_clock::now();
    ASSERT_EQ(VQTerminate(), 0u);
    // The controller went at the server before the client left.
    EXPECT_TRUE(controller2->waitForConnections(0));
    EXPECT_TRUE(waitGone(pid, 4000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - left, 3500ms);
    EXPECT_TRUE(messageBoxes().empty());
    ASSERT_EQ(VQInitialize(), 0u);
}

TEST_F(EthernetRoad, TerminateReleasesTheClientWithoutControllersAndStartsNothing) {
    int16_t count = 0;
    ASSERT_EQ(VQTCPGetNumDevices(&count), 0u);
    const pid_t pid = serverPid(socket);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(VQTerminate(), 0u);
    EXPECT_TRUE(waitGone(pid, 4000ms));
    // A library used without any Ethernet operation never starts the server.
    ASSERT_EQ(VQInitialize(), 0u);
    ASSERT_EQ(VQTerminate(), 0u);
    EXPECT_EQ(serverPid(socket), 0);
    ASSERT_EQ(VQInitialize(), 0u);
}

TEST_F(EthernetRoad, ANotRegisteredServerIsAFailureToConnect) {
    ASSERT_EQ(runProgram({tunedeck::testkit::EthernetRoad::serverProgram(), "-UnregServer"}), 0);
    int16_t count = 77;
    EXPECT_EQ(VQTCPGetNumDevices(&count), 1u);
    EXPECT_EQ(count, 77);
    auto shown = messageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vantorq API Message");
    EXPECT_EQ(shown[0].text, kConnectFailure + "Class not registered");
    EXPECT_EQ(shown[0].icon, dialogs::Icon::Critical);
    EXPECT_EQ(serverPid(socket), 0);
    // No client was kept: the next use tries again (and so does the error text of the
    // create failure box, which, with no server to give it, says why there is none).
    EXPECT_EQ(controller("SN:S1"), 0u);
    shown = messageBoxes();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].text, kConnectFailure + "Class not registered");
    EXPECT_EQ(shown[2].text, kConnectFailure + "Class not registered");
    EXPECT_EQ(shown[3].title, "TCPIP CreateController Failed");
    EXPECT_EQ(shown[3].text, kConnectFailure + "Class not registered");
}

// The server killed at each point of an exchange: the call it was in fails (a COM failure,
// at once), and the next call starts a new server through activation, with this client's
// controllers created there again under the handles the program holds.
TEST_F(EthernetRoad, AServerThatWentAwayIsStartedAgainAtTheNextCall) {
    const winmsg::HWND h = makeHandler();
    ASSERT_EQ(VQAsyncSetHandler(h), 0u);
    enum class When { BetweenCalls, DuringACommand, AfterADestroy };
    for (When when : {When::BetweenCalls, When::DuringACommand, When::AfterADestroy}) {
        SCOPED_TRACE(int(when));
        const VQHANDLE mc = controller("SN:S1");
        ASSERT_NE(mc, 0u);
        const VQHANDLE other = controller("SN:S2", "Other");
        ASSERT_NE(other, 0u);
        if (when == When::AfterADestroy) {
            ASSERT_EQ(VQDestroyDevice(other), 0u);
        }
        const pid_t pid = serverPid(socket);
        ASSERT_GT(pid, 0);
        uint32_t r = 0;
        if (when == When::DuringACommand) {
            // The controller holds its reply until the server is gone.
            std::atomic<bool> held{false};
            controller1->setResponder([&](std::string_view) {
                held = true;
                for (int i = 0; i < 400 && serverPid(socket) == pid; ++i)
                    std::this_thread::sleep_for(10ms);
                sim::ControllerReply late;
                late.text = "late";
                return late;
            });
            std::thread killer([&] {
                for (int i = 0; i < 4000 && !held; ++i) std::this_thread::sleep_for(5ms);
                ::kill(pid, SIGKILL);
            });
            EXPECT_EQ(execute(mc, "VER", r), "");
            EXPECT_EQ(r, 1u);
            killer.join();
            controller1->setResponder(
                [fw = controller1->sharedFirmware()](std::string_view c) { return (*fw)(c); });
        } else {
            ::kill(pid, SIGKILL);
        }
        ASSERT_TRUE(waitGone(pid, 20000ms));
        // A killed process shows as a zombie before its last thread has closed its sockets.
        for (int i = 0; i < 2000 && serverPid(socket) != 0; ++i) std::this_thread::sleep_for(10ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL") << r;
        EXPECT_EQ(r, 0u);
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("first call after the server was killed: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        const pid_t again = serverPid(socket);
        EXPECT_GT(again, 0);
        EXPECT_NE(again, pid);
        // The controller's messages reach the handler window through the new server.
        const size_t before = received.size();
        controller1->sendAsync('M', "after the restart");
        EXPECT_TRUE(pumpUntil([&] { return received.size() > before; }));
        if (received.size() > before) {
            EXPECT_EQ(received.back().text, "after the restart");
        }
        if (when != When::AfterADestroy) {
            EXPECT_EQ(execute(other, "VER", r).substr(0, 3), "VEL");
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(VQDestroyDevice(other), 0u);
        }
        int16_t count = 0;
        EXPECT_EQ(VQTCPGetNumDevices(&count), 0u);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(VQDestroyDevice(mc), 0u);
    }
    // No box but the failure of the call the server died in.
    for (const auto& b : messageBoxes())
        EXPECT_EQ(b.text, callFailure("IExecuteCmdResponse",
                                      "The object invoked has disconnected from its clients."));
}

// The controller restarted (its connection closed): the next command opens the
// connection again by itself. While it is away a command fails at once with the connect
// error; no VQResetProtocol is needed.
TEST_F(EthernetRoad, ARestartedControllerIsReachedAgainAtTheNextCommand) {
    const winmsg::HWND h = makeHandler();
    ASSERT_EQ(VQAsyncSetHandler(h), 0u);
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    uint32_t r = 0;
    ASSERT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL");
    const uint16_t port = controller1->port();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        controller1.reset();  // the controller goes away
        const auto away = std::chrono::steady_clock::now();
        execute(mc, "VER", r);
        EXPECT_NE(r, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - away, 5s);
        controller1 = std::make_unique<sim::SimController>("127.0.0.2", port);
        const auto back = std::chrono::steady_clock::now();
        EXPECT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL");
        EXPECT_EQ(r, 0u);
        // Its messages come through the new connection.
        const size_t before = received.size();
        controller1->sendAsync('M', "back");
        EXPECT_TRUE(pumpUntil([&] { return received.size() > before; }));
        std::printf("first command after the controller was back: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - back).count()));
        // A controller that closes its end between commands is found again too.
        controller1->dropConnections();
        EXPECT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL");
        EXPECT_EQ(r, 0u);
        // And one that closes it in the middle of a reply: that command fails, the next
        // one gets through.
        sim::ControllerFaults midReply;
        midReply.disconnectMidReply = true;
        controller1->setFaults(midReply);
        execute(mc, "VER", r);
        EXPECT_NE(r, 0u);
        controller1->setFaults({});
        EXPECT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL");
        EXPECT_EQ(r, 0u);
    }
}

// A controller that did not answer the first discovery is found by the create that looks
// for it.
TEST_F(EthernetRoad, AControllerSilentAtTheFirstDiscoveryIsFoundByTheCreate) {
    sim::SimRbootpDevice late;
    late.serial = "S3";
    late.name = "Late";
    late.address = "127.0.0.4";
    late.keepsAddress = true;
    late.dip = 3;
    late.silent = true;
    const size_t at = rbootp.addDevice(late);
    sim::SimController third("127.0.0.4", controller1->port());
    int16_t count = 0;
    ASSERT_EQ(VQTCPGetNumDevices(&count), 0u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(controller("SN:S3"), 0u);  // still silent: the create fails
    rbootp.setSilent(at, false);
    const VQHANDLE mc = controller("SN:S3");
    ASSERT_NE(mc, 0u);
    uint32_t r = 0;
    EXPECT_EQ(execute(mc, "VER", r).substr(0, 3), "VEL");
    EXPECT_EQ(r, 0u);
}

TEST_F(EthernetRoad, DeviceInformationFillsOnlyTheEntriesTheServerHas) {
    sim::SimRbootpDevice third;
    third.serial = "S3";
    third.name = "Third";
    third.address = "127.0.0.4";
    third.keepsAddress = true;
    third.dip = -1;
    rbootp.addDevice(third);
    char names[4][20], addresses[4][20], serials[4][10];
    int16_t dips[4] = {9, 9, 9, 9};
    std::memset(names, 'x', sizeof names);
    std::memset(addresses, 'x', sizeof addresses);
    std::memset(serials, 'x', sizeof serials);
    ASSERT_EQ(VQTCPGetDeviceInformation(names, addresses, serials, dips, 4), 0u);
    EXPECT_STREQ(names[0], "First");
    EXPECT_STREQ(names[1], "Second");
    EXPECT_STREQ(addresses[0], "127.0.0.2");
    EXPECT_STREQ(addresses[1], "127.0.0.3");
    EXPECT_STREQ(serials[0], "S1");
    EXPECT_STREQ(serials[1], "S2");
    EXPECT_STREQ(names[2], "Third");
    EXPECT_STREQ(serials[2], "S3");
    EXPECT_EQ(std::vector<int16_t>(dips, dips + 4), (std::vector<int16_t>{1, 2, -1, 9}));
    EXPECT_EQ(names[3][0], 'x');
    EXPECT_EQ(serials[3][9], 'x');
    // The slot's unused bytes are NULs.
    EXPECT_EQ(std::string(names[0], 20), "First" + std::string(15, '\0'));
}

TEST_F(EthernetRoad, TheReplyTimeOutComesFromIpini) {
    home.writeIpIni("200 5\n");
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    tunedeck::sim::ControllerFaults silent;
    silent.silence = true;
    controller1->setFaults(silent);
    const auto start = std::chrono::steady_clock::now();
    uint32_t r = 0;
    execute(mc, "VER", r);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r & 0xFFFF0000u, 0x810000u);
    // Well below the default of one second.
    EXPECT_LT(took, 900ms);
}

TEST_F(EthernetRoad, ACallWaitingThirtySecondsShowsTheBusyMessage) {
    home.writeIpIni("1500 5\n");
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    uint32_t r = 1;
    clk::VirtualClock virtualTime(false);
    clk::ScopedClock useIt(virtualTime);
    // A call that is answered at once shows nothing.
    EXPECT_EQ(execute(mc, "VER", r), "VELTRA MC Ethernet 3.1.4");
    EXPECT_TRUE(messageBoxes().empty());

    tunedeck::sim::ControllerFaults silent;
    silent.silence = true;
    controller1->setFaults(silent);
    boxes->answer(dialogs::Result::Retry);
    std::thread later([&] {
        if (controller1->waitForCommands(2)) {
            virtualTime.advance(29s);
            std::this_thread::sleep_for(50ms);
            virtualTime.advance(1s);
        }
    });
    execute(mc, "VER", r);
    later.join();
    EXPECT_EQ(r & 0xFFFF0000u, 0x810000u);
    const auto shown = messageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "TCP/IP Communication");
    EXPECT_EQ(shown[0].text,
              "The controller is not responding, possibly due to communication problems.Press Retry if "
              "you think communication is functioning correctly.");
    EXPECT_EQ(shown[0].buttons, dialogs::Buttons::RetryCancel);
    EXPECT_TRUE(boxes->errors().empty());
}

// The program's wait hook: a call that waits for its reply (every reply 200 ms late) calls it
// with BEGIN, then SERVE every few milliseconds while it waits, then END, on the calling
// thread; a call made from inside a SERVE (as a window handler could) nests its own pair.
// Without a hook nothing is called.
namespace {
struct HookLog {
    std::vector<std::pair<int32_t, std::chrono::steady_clock::time_point>> calls;
    std::thread::id thread;
    bool elsewhere = false;
    std::function<void()> inServe;
};
void VQAPI_CALL logHook(void* context, int32_t phase) {
    auto& log = *static_cast<HookLog*>(context);
    if (std::this_thread::get_id() != log.thread) log.elsewhere = true;
    log.calls.emplace_back(phase, std::chrono::steady_clock::now());
    if (phase == VQ_WAIT_SERVE && log.inServe) {
        auto once = std::move(log.inServe);
        log.inServe = nullptr;
        once();
    }
}
} // namespace

TEST_F(EthernetRoad, AWaitingCallGivesTheProgramItsTurnsThroughTheWaitHook) {
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    HookLog log;
    log.thread = std::this_thread::get_id();
    VQSetWaitHook(&logHook, &log);
    tunedeck::sim::ControllerFaults slow;
    slow.replyDelay = 200ms;
    controller1->setFaults(slow);
    uint32_t r = 1;
    EXPECT_EQ(execute(mc, "VER", r), "VELTRA MC Ethernet 3.1.4");
    EXPECT_EQ(r, 0u);
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls.front().first, VQ_WAIT_BEGIN);
    EXPECT_EQ(log.calls.back().first, VQ_WAIT_END);
    // The program had its turn all along the wait, never long without one.
    size_t serves = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (size_t i = 1; i < log.calls.size(); ++i) {
        if (log.calls[i].first == VQ_WAIT_SERVE) ++serves;
        longest = std::max(longest, log.calls[i].second - log.calls[i - 1].second);
    }
    EXPECT_GE(serves, 10u);
    EXPECT_LT(longest, 100ms);
    EXPECT_FALSE(log.elsewhere);

    // A call made in a SERVE nests its BEGIN and END inside the outer call's.
    log.calls.clear();
    std::string inner;
    log.inServe = [&] {
        uint32_t r2 = 1;
        inner = execute(mc, "VER", r2);
    };
    EXPECT_EQ(execute(mc, "VER", r), "VELTRA MC Ethernet 3.1.4");
    EXPECT_EQ(inner, "VELTRA MC Ethernet 3.1.4");
    int depth = 0, deepest = 0;
    for (const auto& [phase, at] : log.calls) {
        if (phase == VQ_WAIT_BEGIN) deepest = std::max(deepest, ++depth);
        if (phase == VQ_WAIT_END) --depth;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(deepest, 2);

    VQSetWaitHook(nullptr, nullptr);
    log.calls.clear();
    EXPECT_EQ(execute(mc, "VER", r), "VELTRA MC Ethernet 3.1.4");
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(messageBoxes().empty());
}

// Replies late past the reply time-out (IPINI.ini's 200 ms; every reply 300 ms late), then on
// time again: the calls that timed out fail, and no call takes another's reply: an error
// reply that came late for one never becomes the value of the next.
TEST_F(EthernetRoad, ALateReplyIsNeverTheNextCallsReply) {
    home.writeIpIni("200 5\n");
    const VQHANDLE mc = controller("SN:S1");
    ASSERT_NE(mc, 0u);
    const VQHANDLE axis = VQCreateSercosAxis(VQ_PRODUCT_SERCOS_DRIVE, "A1", mc);
    ASSERT_NE(axis, 0u);
    uint32_t r = 0;
    execute(axis, "a1.dadd=1", r);
    ASSERT_EQ(r, 0u);
    tunedeck::sim::ControllerFaults slow;
    slow.replyDelay = 300ms;
    controller1->setFaults(slow);
    for (const char* command : {"?nosuch", "?a1.dadd", "?a1.dadd"}) {
        execute(axis, command, r);
        EXPECT_EQ(r & 0xFFFF0000u, 0x810000u) << command;  // timed out at the server
    }
    controller1->setFaults({});
    EXPECT_EQ(execute(axis, "?a1.dadd", r), "1");
    EXPECT_EQ(r, 0u);
    execute(mc, "bogus", r);
    EXPECT_EQ(r, 0x30027u);
    EXPECT_EQ(execute(axis, "?a1.dadd", r), "1");
    EXPECT_EQ(r, 0u);
}

// ---- two processes -----------------------------------------------------------------------

// The peer program with pipes to its standard input and output.
class Peer {
public:
    explicit Peer(const std::string& descriptor) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(ETHERNET_PEER, ETHERNET_PEER, descriptor.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
    }
    ~Peer() {
        if (toPeer_ >= 0) ::close(toPeer_);
        if (fromPeer_ >= 0) ::close(fromPeer_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The next line, or "" when none comes in time.
    std::string line(std::chrono::milliseconds limit = 5000ms) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = limit - (std::chrono::steady_clock::now() - start);
            if (left <= 0ms) return "";
            pollfd p{fromPeer_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0)
                return "";
            char chunk[256];
            const ssize_t n = ::read(fromPeer_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    void quit() {
        if (::write(toPeer_, "quit\n", 5) != 5) ADD_FAILURE() << "write";
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toPeer_ = -1, fromPeer_ = -1;
    std::string buffer_;
};

TEST_F(EthernetRoad, TwoProcessesEachReceiveOnlyTheirOwnControllersMessages) {
    const winmsg::HWND h = makeHandler();
    ASSERT_EQ(VQAsyncSetHandler(h), 0u);
    ASSERT_NE(controller("SN:S1"), 0u);
    Peer peer("SN:S2");
    ASSERT_EQ(peer.line(), "ready 1");
    ASSERT_TRUE(controller1->waitForConnections(1));
    ASSERT_TRUE(controller2->waitForConnections(1));

    controller2->sendAsync('Q', "for the peer");
    controller1->sendAsync('M', "for the test");
    ASSERT_TRUE(pumpUntil([] { return !received.empty(); }));
    EXPECT_EQ(peer.line(), "got for the peer|Q");
    controller1->sendAsync('M', "second for the test");
    controller2->sendAsync('Q', "second for the peer");
    ASSERT_TRUE(pumpUntil([] { return received.size() >= 2; }));
    EXPECT_EQ(peer.line(), "got second for the peer|Q");
    pumpUntil([] { return false; }, 200ms);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].text, "for the test");
    EXPECT_EQ(received[1].text, "second for the test");

    // The peer leaves; its controller goes with it, ours stays.
    peer.quit();
    EXPECT_EQ(peer.line(), "bye 0");
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(controller2->waitForConnections(0));
    EXPECT_EQ(controller1->connectionCount(), 1);
    controller1->sendAsync('M', "still here");
    ASSERT_TRUE(pumpUntil([] { return received.size() >= 3; }));
    EXPECT_EQ(received[2].text, "still here");
    EXPECT_TRUE(messageBoxes().empty());
}

} // namespace
