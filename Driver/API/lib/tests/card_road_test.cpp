// The device API on its default card library: the card interface library's exports with
// simulated cards in this process behind them.
#include "api_fixture.h"

#include "inproc.h"
#include "platform/winmsg.h"
#include "vlmc32/device.h"

#include <chrono>
#include <thread>

using namespace vqtest;
namespace winmsg = tunedeck::winmsg;
namespace sim = tunedeck::sim::card;

namespace {

// File scope, because a window procedure is a plain function with no access to the fixture.
// handlerProc appends here, SetUp empties it after VQInitialize, and the asynchronous test counts
// what has arrived since.
std::vector<winmsg::MSG> handled;

// Keeps the handler message whole and passes other messages to DefWindowProc. The lParam is stored
// unread, since the test itself hands it to VQAsyncGetMessage.
winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == WM_VQ_ASYNC_MESSAGE) {
        handled.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

// Builds a responder that gives one fixed text whatever the command. Type and text are captured by
// value, so the responder does not depend on the arguments of this call staying alive.
sim::Responder answer(char type, std::string text) {
    return [type, text](const std::string&) {
        sim::Reply r;
        r.texts.push_back({type, text});
        return r;
    };
}

} // namespace

class CardRoad : public ::testing::Test {
protected:
    void SetUp() override {
        boxes = std::make_shared<tunedeck::dialogs::ScriptedProvider>();
        scoped = std::make_unique<tunedeck::dialogs::ScopedProvider>(boxes);
        provider = std::make_shared<tunedeck::vlmc32::inproc::Provider>(1);
        // Installed before VQInitialize, so the library starts up with the simulated cards already
        // behind it.
        tunedeck::vlmc32::setDeviceProvider(provider);
        tunedeck::vqapi::setCardLibrary(nullptr); // the default: the card interface library
        ASSERT_EQ(VQInitialize(), 0u);
        handled.clear();
    }
    void TearDown() override {
        // Terminate runs while the provider is still installed. Only then is the device provider
        // cleared and the test's own reference dropped.
        EXPECT_EQ(VQTerminate(), 0u);
        tunedeck::vlmc32::setDeviceProvider(nullptr);
        provider.reset();
        scoped.reset();
    }
    VQHANDLE cardController(int16_t cardNumber) {
        return VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, cardNumber, "");
    }
    std::string raw() {
        // Zeroed first, so a call that writes nothing yields an empty string instead of stray
        // bytes.
        char buf[600] = {};
        VQErrorGetOriginalDeviceMessage(buf, sizeof buf);
        return buf;
    }

    TempHome home;
    std::shared_ptr<tunedeck::dialogs::ScriptedProvider> boxes;
    std::unique_ptr<tunedeck::dialogs::ScopedProvider> scoped;
    std::shared_ptr<tunedeck::vlmc32::inproc::Provider> provider;
};

TEST_F(CardRoad, CommandReachesTheCardAndItsReplyComesBack) {
    std::string seen;
    // Provider index 0 is the card that the API addresses as number 1. The responder records the
    // command text, which shows that it arrives unchanged, and sends a 'D' reply.
    provider->card(0).sim.setResponder([&seen](const std::string& command) {
        seen = command;
        sim::Reply r;
        r.texts.push_back({'D', "MC 4.12"});
        return r;
    });
    VQHANDLE mc = cardController(1);
    ASSERT_NE(mc, 0u);
    char reply[100] = {};
    EXPECT_EQ(VQExecuteCmdResponse(mc, "?VER", reply, sizeof reply), 0u);
    EXPECT_EQ(seen, "?VER");
    EXPECT_STREQ(reply, "MC 4.12");
}

TEST_F(CardRoad, OnlyThePresentCardAnswers) {
    // Creating the controller succeeds although the provider was built with 1 and this is card 2.
    // The refusal comes with the first command.
    VQHANDLE absent = cardController(2);
    ASSERT_NE(absent, 0u);
    char reply[100] = {};
    const VQApiErrorCode r = VQExecuteCmdResponse(absent, "?VER", reply, sizeof reply);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(r, 87u); // the card library refuses a card that is not there
}

TEST_F(CardRoad, CardErrorReplyBecomesTheDeviceErrorWithTheCardsText) {
    provider->card(0).sim.setResponder(answer('E', "Error 2012: Unknown command, Task: 0, Module: 3"));
    VQHANDLE mc = cardController(1);
    char reply[200] = {};
    const VQApiErrorCode r = VQExecuteCmdResponse(mc, "bogus", reply, sizeof reply);
    EXPECT_EQ(r, 0x30027u);
    // The raw message is the card's whole line. VQErrorGetDeviceMessage splits the same line: 2012
    // becomes the code, and the text starts after the colon and space that follow it.
    EXPECT_EQ(raw(), "Error 2012: Unknown command, Task: 0, Module: 3");
    VQApiErrorCode code = 0;
    char text[200] = {};
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), 0u);
    EXPECT_EQ(code, 2012u);
    EXPECT_STREQ(text, "Unknown command, Task: 0, Module: 3");
}

TEST_F(CardRoad, AsynchronousCardMessageReachesTheHandlerWindow) {
    winmsg::RegisterClass("VqapiCardRoadHandler", &handlerProc);
    winmsg::HWND handler = winmsg::CreateWindow("VqapiCardRoadHandler", "handler");
    ASSERT_NE(handler, 0u);
    // The window has to exist by now, because its handle is what the library is given as the
    // target for asynchronous messages.
    ASSERT_EQ(VQAsyncSetHandler(handler), 0u);
    provider->card(0).sim.sendAsync('E', "Fault 12");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The window procedure runs from ProcessPendingMessages on this thread, so the loop must pump
    // as well as wait. It ends at the first message or after 3 seconds, and the size check below
    // then reports a message that never came.
    while (handled.empty() && std::chrono::steady_clock::now() < end) {
        winmsg::ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].hwnd, handler);
    EXPECT_EQ(handled[0].wParam, 3u);
    char text[100] = {};
    char type = 0;
    // The message carries a handle in lParam, not the text. VQAsyncGetMessage turns it into the
    // text and the type character given to sendAsync.
    EXPECT_EQ(VQAsyncGetMessage(static_cast<VQHGLOBAL>(handled[0].lParam), text, sizeof text, &type), 0u);
    EXPECT_STREQ(text, "Fault 12");
    EXPECT_EQ(type, 'E');
    winmsg::DestroyWindow(handler);
}
