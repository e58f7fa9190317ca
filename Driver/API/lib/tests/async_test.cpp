// Card messages through the hidden window to the program's handler window.
#include "api_fixture.h"

#include "platform/handles.h"
#include "platform/winmsg.h"

using namespace vqtest;
namespace winmsg = tunedeck::winmsg;

namespace {

// Global because a window procedure is a plain function and cannot reach the fixture. SetUp clears
// it, so messages do not carry over between tests.
std::vector<winmsg::MSG> received;

winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == WM_VQ_ASYNC_MESSAGE) {
        received.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

} // namespace

class Async : public ApiTest {
protected:
    // The base SetUp must come first: it initialises the library, which registers its hidden
    // window with the card. That window is then read from the card's first registration.
    void SetUp() override {
        ApiTest::SetUp();
        received.clear();
        winmsg::RegisterClass("VqapiTestHandler", &handlerProc);
        handler = winmsg::CreateWindow("VqapiTestHandler", "handler");
        ASSERT_NE(handler, 0u);
        ASSERT_FALSE(card->registered.empty());
        hidden = card->registered[0].second;
    }
    void TearDown() override {
        winmsg::DestroyWindow(handler);
        ApiTest::TearDown();
    }
    // The card library posts a queued message to the hidden window.
    void cardMessage(uint32_t buffer, const std::string& text, char type) {
        // One reference, so a single release by the library removes the buffer. The handle travels
        // as lParam; the 3 is a marker that the first test looks for in the forwarded message.
        card->buffers[buffer] = {0, text, type, 1};
        ASSERT_TRUE(winmsg::PostMessage(hidden, WM_VQ_ASYNC_MESSAGE, 3, buffer));
        winmsg::ProcessPendingMessages();
    }
    winmsg::HWND handler = 0, hidden = 0;
};

TEST_F(Async, CardMessageReachesTheHandlerAndIsReadOnce) {
    EXPECT_EQ(VQAsyncSetHandler(handler), 0u);
    EXPECT_EQ(VQAsyncGetHandler(), handler);
    cardMessage(41, "Axis A1 following error\r\n", 'E');
    // Pumps again, in case the message forwarded to the handler was itself queued.
    winmsg::ProcessPendingMessages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, 3u);
    // The card's buffer is already released before the program reads the message, so the text must
    // have been copied into the global block passed in lParam.
    EXPECT_EQ(card->released, std::vector<uint32_t>{41});
    char text[100];
    char type = 0;
    const auto block = static_cast<VQHGLOBAL>(received[0].lParam);
    EXPECT_EQ(VQAsyncGetMessage(block, text, sizeof text, &type), 0u);
    // The trailing carriage return and line feed are gone from the text.
    EXPECT_STREQ(text, "Axis A1 following error");
    EXPECT_EQ(type, 'E');
    EXPECT_EQ(tunedeck::handles::globalSize(block), 0u); // freed
    // Reading frees the block, so a second read of the same handle fails.
    EXPECT_EQ(VQAsyncGetMessage(block, text, sizeof text, &type), VQ_ERROR_MEMORY_LOCK);
}

TEST_F(Async, ShortBufferAndDisabledForwarding) {
    VQAsyncSetHandler(handler);
    cardMessage(1, "ABCDEFGH", 'M');
    winmsg::ProcessPendingMessages();
    ASSERT_EQ(received.size(), 1u);
    char text[5];
    char type = 0;
    // A size of 5 leaves room for four characters and the terminator, and the shortened text still
    // counts as success.
    EXPECT_EQ(VQAsyncGetMessage(static_cast<VQHGLOBAL>(received[0].lParam), text, 5, &type), 0u);
    EXPECT_STREQ(text, "ABCD");

    EXPECT_EQ(VQAsyncEnableMessages(0), 0u);
    cardMessage(2, "dropped", 'M');
    winmsg::ProcessPendingMessages();
    // Still the one message from before: with forwarding off nothing reaches the handler, yet the
    // buffer is released, so the card library does not keep it.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(card->released.back(), 2u);
}

// No handler is set here, so the text goes to a message box, which the scripted provider records
// instead of showing. The card's buffer is released on this path too.
TEST_F(Async, WithoutAHandlerTheMessageIsShownInABox) {
    cardMessage(7, "Watchdog", 'W');
    auto shown = boxes->requestsOf<tunedeck::dialogs::MessageBoxRequest>();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Message from Veltra MC");
    EXPECT_EQ(shown[0].text, "Watchdog");
    EXPECT_EQ(card->released, std::vector<uint32_t>{7});
}
