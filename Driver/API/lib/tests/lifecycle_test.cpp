// Library context: exports without a context, a second VQInitialize, IPINI.ini, the hidden
// window and its registration on the cards.
#include "api_fixture.h"

#include "platform/clock.h"
#include "platform/winmsg.h"

using namespace vqtest;
namespace dialogs = tunedeck::dialogs;

namespace {

// Every export that needs the context, called with plausible arguments: each must answer
// "no context" (or 0) and touch nothing.
void expectNoContext() {
    // The outputs start with known values, so that a call which writes to them despite its error
    // is caught by the checks at the end.
    char buf[64] = "untouched";
    int32_t l = 7;
    double d = 1.5;
    uint32_t u = 9;
    int16_t s = 3;
    VQApiErrorCode code = 0;
    EXPECT_EQ(VQTerminate(), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQExecuteCmd(1, "?sys.name"), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQExecuteCmdResponse(1, "?sys.name", buf, sizeof buf), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQGetFile(1, "send x", "/tmp/x"), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQPutFile(1, "load", "/tmp/x"), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQAsyncGetHandler(), 0u);
    EXPECT_EQ(VQAsyncSetHandler(5), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQCreateSerialAxis(1, "X", 1, "COM1"), 0u);
    EXPECT_EQ(VQCreateController(3, "MC", 4, 1, ""), 0u);
    EXPECT_EQ(VQCreateDeviceIterator(0, 0), 0u);
    EXPECT_EQ(VQDestroyDevice(1), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQAddAxisToGroup(1, 2), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQGetDeviceProductClass(1), 0);
    EXPECT_EQ(VQGetDeviceName(1, buf, sizeof buf), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQDeviceSetEcho(1, 1), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQWriteDeviceFile("/tmp/none.tbl"), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQReadDeviceFile("/tmp/none.tbl"), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQVariableDriveGetLongValue(1, "VER", &l), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQVariableControllerSetDblValue(1, "x", d), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQErrorGetMessage(0x800022, buf, sizeof buf), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, buf, sizeof buf), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQAsyncEnableMessages(0), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQMCGetVin(1, &u), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQMCGetNumControllers(&s), VQ_ERROR_NO_CONTEXT);
    EXPECT_EQ(VQResetProtocol(1), VQ_ERROR_NO_CONTEXT);
    // Its plain 0 is the same answer as with a context, so this line only shows that the call is
    // harmless here.
    EXPECT_EQ(VQAddToEthernetTable(0, "IP:1.2.3.4"), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(l, 7);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(s, 3);
    // These need no context.
    EXPECT_GT(VQFormatMessage(2, buf, sizeof buf), 0);
}

} // namespace

// Both states are checked with the same list, before the first context and after the only one has
// ended.
TEST(Lifecycle, ExportsBeforeInitializeAndAfterTerminateReportNoContext) {
    TempHome home;
    auto boxes = std::make_shared<dialogs::ScriptedProvider>();
    dialogs::ScopedProvider scoped(boxes);
    expectNoContext();
    ASSERT_EQ(VQInitialize(), 0u);
    VQHANDLE c = VQCreateController(3, "MC", 4, 1, "");
    EXPECT_NE(c, 0u);
    ASSERT_EQ(VQTerminate(), 0u);
    expectNoContext();
    // Initialised again, the old handle stays dead.
    ASSERT_EQ(VQInitialize(), 0u);
    // The handle came from the earlier context; the new one does not know it and answers with
    // class 0.
    EXPECT_EQ(VQGetDeviceProductClass(c), 0);
    EXPECT_EQ(VQTerminate(), 0u);
}

TEST(Lifecycle, NoCardInstalledStillInitialises) {
    TempHome home;
    auto boxes = std::make_shared<dialogs::ScriptedProvider>();
    dialogs::ScopedProvider scoped(boxes);
    // Has to be in place before VQInitialize, which looks for the cards.
    tunedeck::vqapi::setCardLibrary(std::make_shared<tunedeck::vqapi::NoCardLibrary>());
    ASSERT_EQ(VQInitialize(), 0u);
    // Starts at -1, so that the 0 below must have been written by the call.
    int16_t n = -1;
    EXPECT_EQ(VQMCGetNumControllers(&n), 0u);
    EXPECT_EQ(n, 0);
    VQHANDLE c = VQCreateController(3, "MC", 4, 1, "");
    char reply[32];
    // Creating the controller needs no card; the missing one is reported only when a command is
    // sent.
    EXPECT_EQ(VQExecuteCmdResponse(c, "?sys.name", reply, sizeof reply), VQ_ERROR_NOT_INSTALLED);
    char text[64];
    VQErrorGetMessage(VQ_ERROR_NOT_INSTALLED, text, sizeof text);
    EXPECT_STREQ(text, "Device not installed");
    EXPECT_EQ(VQTerminate(), 0u);
}

class LifecycleTest : public ApiTest {
protected:
    // The numbers leave a gap, so code that counted cards from 1 upwards without looking would
    // register on the wrong one.
    void configureCard(PlayedCard& c) override { c.active = {1, 3}; }
};

TEST_F(LifecycleTest, SecondInitializeDiscardsTheEarlierDevices) {
    VQHANDLE c = cardController();
    // The axis hangs on the controller, so the second VQInitialize has a parent and a child to
    // discard.
    VQHANDLE a = VQCreateSercosAxis(2, "A1", c);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(VQInitialize(), 0u);
    EXPECT_TRUE(walk(0).empty());
    EXPECT_EQ(VQGetDeviceProductClass(c), 0);
    EXPECT_EQ(VQGetDeviceProductClass(a), 0);
    // A context exists again, so a stale handle is now a parameter error and not a missing
    // context.
    EXPECT_EQ(VQDestroyDevice(a), VQ_ERROR_PARAMETER);
    char buf[16];
    EXPECT_EQ(VQGetDeviceName(c, buf, sizeof buf), VQ_ERROR_PARAMETER);
    // The new context works.
    VQHANDLE c2 = cardController();
    EXPECT_NE(c2, 0u);
    // A new handle must differ from the discarded one, or a caller still holding the old value
    // would reach the new device.
    EXPECT_NE(c2, c);
    EXPECT_EQ(walk(0), std::vector<VQHANDLE>{c2});
}

TEST_F(LifecycleTest, HiddenWindowIsRegisteredOnEveryActiveCardAndGoesAtTerminate) {
    ASSERT_EQ(card->registered.size(), 2u);
    EXPECT_EQ(card->registered[0].first, 1);
    EXPECT_EQ(card->registered[1].first, 3);
    // Kept in a local because the window is checked again after VQTerminate.
    const uint32_t hidden = card->registered[0].second;
    // One window serves all cards.
    EXPECT_EQ(card->registered[1].second, hidden);
    EXPECT_TRUE(tunedeck::winmsg::IsWindow(hidden));
    EXPECT_EQ(tunedeck::winmsg::GetClassName(hidden), "VQIDefaultErrorHdlr");
    int16_t n = 0;
    EXPECT_EQ(VQMCGetNumControllers(&n), 0u);
    EXPECT_EQ(n, 2);

    ASSERT_EQ(VQTerminate(), 0u);
    // Each card is unregistered once, in the order of registration, and the card library is closed
    // once.
    EXPECT_EQ(card->unregistered, (std::vector<int>{1, 3}));
    EXPECT_EQ(card->closes, 1);
    EXPECT_FALSE(tunedeck::winmsg::IsWindow(hidden));
    ASSERT_EQ(VQInitialize(), 0u); // for TearDown
}

// IPINI.ini's second number is the wait after "reset all": a controller that does not answer
// is asked "?sys.name" again until that many seconds have passed.
struct IpIniCase {
    const char* name;
    const char* text; // null: no file
    // Each exchange takes one second here, so a wait of 5 gives six questions and a wait of 0
    // still gives one.
    int attempts;     // "?sys.name" sent while the controller stays silent
    // Only a missing file brings up the message box; a file with too few numbers falls back to 0
    // silently.
    bool box;
};

// Makes a failing case print its name instead of the bytes of the struct.
void PrintTo(const IpIniCase& c, std::ostream* os) { *os << c.name; }

class IpIniTest : public ::testing::TestWithParam<IpIniCase> {};

TEST_P(IpIniTest, ResetWaitComesFromTheSecondNumber) {
    const IpIniCase& c = GetParam();
    TempHome home;
    if (c.text)
        home.writeIpIni(c.text);
    else
        home.removeIpIni();
    auto boxes = std::make_shared<dialogs::ScriptedProvider>();
    dialogs::ScopedProvider scoped(boxes);
    auto played = std::make_shared<PlayedCard>();
    tunedeck::vqapi::setCardLibrary(played);
    tunedeck::clock::VirtualClock vclock;
    // The wait runs on virtual time, so the test never really sleeps.
    tunedeck::clock::ScopedClock useClock(vclock);
    ASSERT_EQ(VQInitialize(), 0u);

    auto shown = boxes->requestsOf<dialogs::MessageBoxRequest>();
    // An assertion, because shown[0] is read below only if the box was there.
    ASSERT_EQ(shown.size(), c.box ? 1u : 0u);
    if (c.box) {
        EXPECT_EQ(shown[0].text, "Open IPINI.ini failed. Timeout defaults to 0");
        EXPECT_EQ(shown[0].title, "Vantorq API Message");
    }

    VQHANDLE mc = VQCreateController(3, "MC", 4, 1, "");
    // Every exchange times out and takes one second.
    played->onCommand = [&](const std::string&) {
        vclock.advance(std::chrono::seconds(1));
        // The failure is queued as each command arrives, so the number of questions is limited by
        // the clock and not by a prepared list of replies.
        played->replies.push_back({false, 0xE0800002, ""});
    };
    char reply[64] = "junk";
    // In capitals here and in small letters in the last test: both must be recognised as a reset.
    EXPECT_EQ(VQExecuteCmdResponse(mc, "RESET ALL", reply, sizeof reply), VQ_ERROR_TIMEOUT);
    // On a timeout the caller's buffer is emptied, and "junk" does not survive.
    EXPECT_STREQ(reply, "");
    int asked = 0;
    for (auto& e : played->exchanges) asked += e.command == "?sys.name";
    EXPECT_EQ(asked, c.attempts);
    // However often the name is asked for, the card is reset only once.
    EXPECT_EQ(played->resets, 1);
    EXPECT_EQ(VQTerminate(), 0u);
    // This test does not use the ApiTest fixture, so it takes its own card away for the tests that
    // follow.
    tunedeck::vqapi::setCardLibrary(nullptr);
}

// The cases with one number or none expect the same single question as the missing file, but
// without its box.
INSTANTIATE_TEST_SUITE_P(Numbers, IpIniTest,
                         ::testing::Values(IpIniCase{"TwoNumbers", "1000 5\n", 6, false},
                                           IpIniCase{"OneNumber", "1000\n", 1, false},
                                           IpIniCase{"NoNumber", "", 1, false},
                                           IpIniCase{"NoFile", nullptr, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, ResetAllEndsAsSoonAsTheControllerAnswers) {
    VQHANDLE mc = cardController();
    // The first reply answers "reset all" itself, the second the first question, and the third
    // ends the wait, which makes three exchanges.
    card->replies = {{false, 0xE0800002, ""}, {false, 0xE0800002, ""}, {true, 0, "MC\r\n"}};
    char reply[64];
    EXPECT_EQ(VQExecuteCmdResponse(mc, "reset all", reply, sizeof reply), 0u);
    // The name that ended the wait is not handed to the caller; a reset has an empty reply.
    EXPECT_STREQ(reply, "");
    ASSERT_EQ(card->exchanges.size(), 3u);
    EXPECT_EQ(card->exchanges[0].command, "reset all");
    EXPECT_EQ(card->exchanges[2].command, "?sys.name");
    EXPECT_EQ(card->resets, 1);
}
