// The Windows 95 card library over the card interface library, with simulated cards in this
// process: registration, commands and files, message blocks and their release, fast data.
#include "vqzntc32.h"

#include "inproc.h"
#include "platform/handles.h"
#include "platform/winmsg.h"
#include "vlmc32/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace handles = tunedeck::handles;
namespace winmsg = tunedeck::winmsg;
namespace simcard = tunedeck::sim::card;

namespace {

// Filled by clientProc for every client window; hwnd tells which one. Each lParam is a message
// block that the test has to release.
std::vector<winmsg::MSG> received;

// Keeps the message without touching its block, so the test can lock and release it itself.
winmsg::LRESULT clientProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == VQZ_WM_ASYNC_MESSAGE) {
        received.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

// A card message takes two hops, first to the relay window and then to the client windows, and
// both belong to this thread. It therefore arrives only while messages are pumped here; a plain
// sleep would wait in vain. Gives false after three seconds.
bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        winmsg::ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// Each test starts with two simulated cards and one window registered under process word 0. A test
// that registers another process word has to unregister it, or the cards stay open past TearDown.
class Zenta : public ::testing::Test {
protected:
    void SetUp() override {
        provider = std::make_shared<tunedeck::vlmc32::inproc::Provider>(2);
        // Set before the registration below, since the first registration opens the cards and
        // looks for those present.
        tunedeck::vlmc32::setDeviceProvider(provider);
        winmsg::RegisterClass("ZentaClient", &clientProc);
        window = winmsg::CreateWindow("ZentaClient", "client");
        ASSERT_EQ(VQI32ZentaRegister(0, window), VQZ_OK);
        received.clear();
    }
    void TearDown() override {
        // As the last registration, this one closes the cards while the provider is still in
        // place.
        EXPECT_EQ(VQI32ZentaUnregister(0, window), VQZ_OK);
        winmsg::DestroyWindow(window);
        tunedeck::vlmc32::setDeviceProvider(nullptr);
    }
    uint32_t command(int16_t card, const char* text, char* buffer, uint32_t size) {
        return VQI32ZentaExecuteCmd(card, 0, window, VQZ_MODE_COMMAND, 1000, text, buffer, size);
    }

    std::shared_ptr<tunedeck::vlmc32::inproc::Provider> provider;
    winmsg::HWND window = 0;
};

// Each row is one reply of the card and what the caller should see of it. In "cut", a size of 8
// leaves room for seven characters and the NUL, so "0123456" remains of ten digits. A missing card
// leaves an empty reply.
TEST_F(Zenta, ResultsOfACommandInTheDeviceApisTerms) {
    struct Case {
        const char* name;
        int16_t card;
        char type;
        std::string text;
        uint32_t size;
        uint32_t result;
        std::string reply;
    } cases[] = {
        {"reply", 1, 'D', "4.12", 64, VQZ_OK, "4.12"},
        {"second card", 2, 'D', "two", 64, VQZ_OK, "two"},
        {"error text", 1, 'E', "Error 5: bad", 64, VQZ_ERROR_CARD_REPLY, "Error 5: bad"},
        {"cut", 1, 'D', "0123456789", 8, VQZ_ERROR_CUT, "0123456"},
        {"no such card", 3, 'D', "x", 64, VQZ_ERROR_NO_CARD, ""},
        {"card 0", 0, 'D', "x", 64, VQZ_ERROR_NO_CARD, ""},
    };
    for (const auto& c : cases) {
        // The provider counts cards from 0 and the library from 1, so i = 1 is card 2. Both get
        // the same responder, so the row's card number alone picks the one that answers.
        for (int i = 0; i < 2; ++i)
            provider->card(i).sim.setResponder([&c](const std::string&) {
                simcard::Reply r;
                r.texts.push_back({c.type, c.text});
                return r;
            });
        char buffer[80];
        // The fill is longer than the largest size used, so the byte just after the given size
        // shows whether anything was written past it.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(command(c.card, "?VER", buffer, c.size), c.result) << c.name;
        EXPECT_EQ(std::string(buffer), c.reply) << c.name;
        EXPECT_EQ(buffer[c.size], 'z') << c.name;
    }
}

TEST_F(Zenta, BadArgumentsAreRefusedBeforeTheCardIsAsked) {
    char buffer[16] = "path";
    // Mode 3 is one above the last mode, VQZ_MODE_PUT_FILE.
    EXPECT_EQ(VQI32ZentaExecuteCmd(1, 0, window, 3, 1000, "X", buffer, sizeof buffer), VQZ_ERROR_ARGUMENT);
    EXPECT_EQ(VQI32ZentaExecuteCmd(1, 0, window, 0, 1000, nullptr, buffer, sizeof buffer),
              VQZ_ERROR_ARGUMENT);
    EXPECT_EQ(VQI32ZentaExecuteCmd(1, 0, window, 0, 1000, "X", buffer, 0), VQZ_ERROR_ARGUMENT);
    // A file transfer's path that fills the buffer without its terminator is no path.
    std::memset(buffer, 'p', sizeof buffer);
    EXPECT_EQ(VQI32ZentaExecuteCmd(1, 0, window, VQZ_MODE_GET_FILE, 1000, "GETFILE a", buffer,
                                   sizeof buffer),
              VQZ_ERROR_ARGUMENT);
    // The refused path is wiped from the buffer, so it cannot be taken for a reply.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(VQI32ZentaRegister(1, 0), VQZ_ERROR_ARGUMENT);
    // Process word 0 is registered, but with another window; both have to match. The registration
    // stays, as TearDown relies on it.
    EXPECT_EQ(VQI32ZentaUnregister(0, window + 1), VQZ_ERROR_ARGUMENT);
}

// Two windows under different process words each get a block of their own, so releasing one leaves
// the other usable.
TEST_F(Zenta, CardMessageBlockCarriesCardTextAndTypeToEveryRegisteredWindow) {
    winmsg::HWND second = winmsg::CreateWindow("ZentaClient", "second");
    ASSERT_EQ(VQI32ZentaRegister(7, second), VQZ_OK);
    // Taken before the message is sent, so an equal count at the end shows that both blocks were
    // freed.
    const size_t before = handles::globalLiveBlocks();
    // Index 1 is the second card, so the blocks carry card number 2.
    provider->card(1).sim.sendAsync('E', "Fault 3");
    ASSERT_TRUE(pumpUntil([] { return received.size() >= 2; }));
    ASSERT_EQ(received.size(), 2u);
    for (const auto& m : received) {
        EXPECT_EQ(m.wParam, VQZ_ASYNC_WPARAM);
        const auto h = static_cast<uint32_t>(m.lParam);
        EXPECT_EQ(handles::globalSize(h), static_cast<size_t>(VQZ_MESSAGE_SIZE));
        const auto* p = static_cast<const char*>(VQI32GlobalLock(h));
        ASSERT_NE(p, nullptr);
        uint32_t cardNumber = 0;
        std::memcpy(&cardNumber, p, 4);
        EXPECT_EQ(cardNumber, 2u);
        EXPECT_STREQ(p + VQZ_MESSAGE_TEXT_OFFSET, "Fault 3");
        EXPECT_EQ(p[VQZ_MESSAGE_TYPE_OFFSET], 'E');
        char shown[VQZ_MESSAGE_TEXT_SIZE];
        EXPECT_EQ(VQI32ZentaParseAsyncMessage(p + VQZ_MESSAGE_TEXT_OFFSET, shown, sizeof shown), VQZ_OK);
        EXPECT_STREQ(shown, "Fault 3");
        // Unlocked before the release: once released, the handle is no longer known and an unlock
        // would do nothing.
        VQI32GlobalUnlock(h);
        EXPECT_EQ(VQI32ZentaReleaseErrorBuffer(h), VQZ_OK);
        EXPECT_EQ(VQI32ZentaReleaseErrorBuffer(h), VQZ_ERROR_ARGUMENT); // once only
        EXPECT_EQ(VQI32GlobalLock(h), nullptr);
    }
    EXPECT_EQ(handles::globalLiveBlocks(), before);
    // One message for each window, not two for the same one. The order is left open.
    EXPECT_NE(received[0].hwnd, received[1].hwnd);
    // Process word 0 is still registered, so the relay and the cards stay open for TearDown.
    EXPECT_EQ(VQI32ZentaUnregister(7, second), VQZ_OK);
    winmsg::DestroyWindow(second);
}

// The foreign block has the flags and size of a real message block, so only the record of blocks
// handed out can tell them apart.
TEST_F(Zenta, BlocksThatAreNotItsOwnAreNeitherLockedNorFreed) {
    handles::HGLOBAL foreign = handles::globalAlloc(handles::GHND, VQZ_MESSAGE_SIZE);
    ASSERT_NE(foreign, 0u);
    EXPECT_EQ(VQI32GlobalLock(foreign), nullptr);
    EXPECT_EQ(VQI32ZentaReleaseErrorBuffer(foreign), VQZ_ERROR_ARGUMENT);
    EXPECT_EQ(handles::globalSize(foreign), static_cast<size_t>(VQZ_MESSAGE_SIZE)); // still there
    // The refused release left ownership with the test.
    handles::globalFree(foreign);
}

// Six bytes hold five characters and the NUL. For "abcdefgh" the source goes on with 'f' at index
// 5, which makes it a cut; "abc" ends at index 3 and fits.
TEST_F(Zenta, ParseCutsToTheOutputSize) {
    char out[6];
    EXPECT_EQ(VQI32ZentaParseAsyncMessage("abcdefgh", out, sizeof out), VQZ_ERROR_CUT);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(VQI32ZentaParseAsyncMessage("abc", out, sizeof out), VQZ_OK);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(VQI32ZentaParseAsyncMessage(nullptr, out, sizeof out), VQZ_ERROR_ARGUMENT);
}

TEST_F(Zenta, FastOutputsGiveBothDigitalWordsInOneCall) {
    uint32_t word = 1, din = 1, dout = 1;
    EXPECT_EQ(VQI32ZentaGetFastOutputs(1, 0, &word, &din, &dout), VQZ_OK);
    // One missing pointer refuses the whole call before any of the three words is read.
    EXPECT_EQ(VQI32ZentaGetFastOutputs(1, 0, &word, nullptr, &dout), VQZ_ERROR_ARGUMENT);
    // Index 8 is the upper end of the range. -0.125 is exact in binary, so it can be compared for
    // equality after the round trip.
    EXPECT_EQ(VQI32ZentaSetHostDouble(1, 0, 8, -0.125), VQZ_OK);
    double d = 0;
    EXPECT_EQ(VQI32ZentaGetHostDouble(1, 0, 8, &d), VQZ_OK);
    EXPECT_EQ(d, -0.125);
    // Indexes start at 1, so 0 is just below the range.
    EXPECT_EQ(VQI32ZentaGetHostDouble(1, 0, 0, &d), VQZ_ERROR_ARGUMENT);
    int16_t status = 0;
    double p = 0, v = 0;
    // Card 1 is present, so it is the axis, one past 16, that is refused.
    EXPECT_EQ(VQI32ZentaGetAxisFastData(1, 0, 17, &p, &v, &status), VQZ_ERROR_ARGUMENT);
    // Card number 4 is within 1 to 8, but only two cards are simulated; the card is checked before
    // the axis data is asked for.
    EXPECT_EQ(VQI32ZentaGetAxisFastData(4, 0, 1, &p, &v, &status), VQZ_ERROR_NO_CARD);
}
