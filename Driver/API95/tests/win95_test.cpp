// The Windows 95 build of the device API (libvqapi32_95.so) on its own card road: the
// Windows 95 card library over the card interface library, with a simulated card in this
// process.
#include "vqapi32.h"
#include "vqapi/card_library.h"

#include "inproc.h"
#include "platform/dialogs.h"
#include "platform/handles.h"
#include "platform/shared_section.h"
#include "platform/winmsg.h"
#include "vlmc32/device.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace dialogs = tunedeck::dialogs;
namespace handles = tunedeck::handles;
namespace winmsg = tunedeck::winmsg;
namespace simcard = tunedeck::sim::card;

namespace {

// A window procedure is a plain function with no access to the fixture, so the received messages
// are kept at file scope. SetUp empties the list, or a test could count messages left by an
// earlier one.
std::vector<winmsg::MSG> handled;

// Records the message and leaves its block alone. The block handle in lParam belongs to the
// receiver, so a test that gets one has to pass it to VQAsyncGetMessage, which frees it.
winmsg::LRESULT handlerProc(winmsg::HWND h, winmsg::UINT m, winmsg::WPARAM w, winmsg::LPARAM l) {
    if (m == WM_VQ_ASYNC_MESSAGE) {
        handled.push_back({h, m, w, l});
        return 0;
    }
    return winmsg::DefWindowProc(h, m, w, l);
}

// Builds a responder that gives the same single text to whatever command arrives. Type 'D' makes
// an ordinary reply and 'E' an error reply. Both arguments are captured by value because the
// responder is kept by the card after this call returns.
simcard::Responder answer(char type, std::string text) {
    return [type, text](const std::string&) {
        simcard::Reply r;
        r.texts.push_back({type, text});
        return r;
    };
}

// Binary mode keeps CR LF pairs as they are, so the result can be compared byte for byte. A file
// that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pumps this thread's messages until `done` or 3 s of real time (the card's threads run on
// their own).
bool pumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping anything.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        winmsg::ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A card library that only notes the time-out of each command and file transfer.
class TimeoutNotingCard : public tunedeck::vqapi::CardLibrary {
public:
    bool open(uint32_t&, uint32_t&, uint32_t&) override { return true; }
    bool close(uint32_t, uint32_t&) override { return true; }
    bool isAdapterActive(int) override { return true; }
    bool registerWindow(int, uint32_t, uint32_t&) override { return true; }
    bool unregisterWindow(int, uint32_t&) override { return true; }
    bool reset(int, uint32_t&) override { return true; }
    bool getErrorBuffer(uint32_t, int&, const char*&, uint32_t&, char&) override { return false; }
    bool releaseErrorBuffer(uint32_t) override { return false; }
    bool setVin(int, uint32_t&, uint32_t) override { return true; }
    bool getVin(int, uint32_t&, uint32_t&) override { return true; }
    bool getVout(int, uint32_t&, uint32_t&) override { return true; }
    bool getDout(int, uint32_t&, uint32_t&) override { return true; }
    bool getDin(int, uint32_t&, uint32_t&) override { return true; }
    bool getMcDouble(int, uint32_t&, int, double*) override { return true; }
    bool getMcInteger(int, uint32_t&, int, int32_t*) override { return true; }
    bool setHostInteger(int, uint32_t&, int, int32_t) override { return true; }
    bool getHostInteger(int, uint32_t&, int, int32_t*) override { return true; }
    bool setHostDouble(int, uint32_t&, int, double) override { return true; }
    bool getHostDouble(int, uint32_t&, int, double*) override { return true; }
    bool getAxisData(int, uint32_t&, int, double*, double*, int16_t*) override { return true; }

    // One entry per call, in call order, shared by commands and both transfer directions.
    std::vector<uint32_t> timeouts;
    bool executeCmd(int, uint32_t& error, uint32_t, uint32_t timeout, const char*, char* reply,
                    uint32_t&) override {
        return note(error, timeout, reply);
    }
    bool getFile(int, uint32_t& error, uint32_t timeout, const char*, const char*, char* reply,
                 uint32_t&) override {
        return note(error, timeout, reply);
    }
    bool putFile(int, uint32_t& error, uint32_t timeout, const char*, const char*, char* reply,
                 uint32_t&) override {
        return note(error, timeout, reply);
    }

private:
    // Stands in for a successful exchange with an empty reply. It writes through the reply pointer
    // without a test, so the device API has to supply a buffer even for exports that return no
    // text to the caller.
    bool note(uint32_t& error, uint32_t timeout, char* reply) {
        timeouts.push_back(timeout);
        reply[0] = 0;
        error = 0;
        return true;
    }
};

} // namespace

// Gives each test its own temporary home, recorded dialogs, one simulated card and a freshly
// initialised API. Tests that exchange the card library must end the API first and initialise it
// again, because TearDown expects VQTerminate to succeed.
class Win95 : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vqapi95-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("TUNEDECK_HOME", dir.c_str(), 1);
        // Where the other build would keep its table of handler windows: this build must
        // never make one.
        setenv("TUNEDECK_VQAPI_HANDLER_TABLE", tableName().c_str(), 1);
        boxes = std::make_shared<dialogs::ScriptedProvider>();
        scoped = std::make_unique<dialogs::ScopedProvider>(boxes);
        // One card is present. The provider counts from 0 and the API from 1, so card(0) here is
        // what cardController() addresses as card number 1.
        provider = std::make_shared<tunedeck::vlmc32::inproc::Provider>(1);
        tunedeck::vlmc32::setDeviceProvider(provider);
        tunedeck::vqapi::setCardLibrary(nullptr); // the build's own: the Windows 95 card library
        ASSERT_EQ(VQInitialize(), 0u);
        handled.clear();
    }
    // The API is ended while the simulated card and the scripted dialogs are still in place, since
    // closing may still use them. Then the global pointers are cleared before the fixture drops
    // its own references.
    void TearDown() override {
        EXPECT_EQ(VQTerminate(), 0u);
        tunedeck::vqapi::setCardLibrary(nullptr);
        tunedeck::vlmc32::setDeviceProvider(nullptr);
        provider.reset();
        scoped.reset();
        // The error_code form keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Creating the controller does not ask whether the card is there: a number with no card behind
    // it also gives a non-zero handle, and the absence shows at the first call that uses it.
    VQHANDLE cardController(int16_t cardNumber = 1) {
        return VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, cardNumber, "");
    }
    std::string raw() {
        char buf[600] = {};
        if (VQErrorGetOriginalDeviceMessage(buf, sizeof buf) != 0) return "<none>";
        return buf;
    }
    // The result of RegisterClass is not checked, so a class name already registered by an earlier
    // test in the same process does no harm. The window has to be created on the thread that later
    // runs pumpUntil, which handles that thread's messages alone.
    winmsg::HWND handlerWindow() {
        winmsg::RegisterClass("Vqapi95Handler", &handlerProc);
        return winmsg::CreateWindow("Vqapi95Handler", "handler");
    }
    // The process number keeps test runs that overlap from seeing each other's table.
    static std::string tableName() { return "vqapi95-test-" + std::to_string(::getpid()); }
    static bool tableExists() {
        // On Linux, named shared memory objects appear as files under /dev/shm, so their existence
        // can be checked without opening or creating one.
        return fs::exists("/dev/shm" + tunedeck::shm::Section::objectName(tableName()));
    }
    std::vector<dialogs::MessageBoxRequest> messageBoxes() {
        return boxes->requestsOf<dialogs::MessageBoxRequest>();
    }

    fs::path dir;
    std::shared_ptr<dialogs::ScriptedProvider> boxes;
    std::unique_ptr<dialogs::ScopedProvider> scoped;
    std::shared_ptr<tunedeck::vlmc32::inproc::Provider> provider;
};

// Needs no fixture, as it looks up symbols and calls none of them. RTLD_DEFAULT searches the
// libraries loaded into the process, so the two absent names must not come from any other library
// linked to this test either.
TEST(Win95Exports, AreTheFirstSeventyFiveOnly) {
    const char* exports[] = {
        "VQInitialize", "VQTerminate", "VQExecuteCmd", "VQExecuteCmdResponse", "VQGetFile",
        "VQPutFile", "VQAsyncGetHandler", "VQAsyncSetHandler", "VQCreateSerialAxis",
        "VQCreateSercosAxis", "VQCreateController", "VQCreateControllerGroup", "VQDestroyDevice",
        "VQAddAxisToGroup", "VQRemoveAxisFromGroup", "VQCreateDeviceIterator",
        "VQDestroyDeviceIterator", "VQGetNextDevice", "VQGetPrevDevice", "VQGetDeviceProductClass",
        "VQGetDeviceProductType", "VQGetAxisController", "VQGetDeviceCommType",
        "VQGetDeviceCommPort", "VQGetDeviceName", "VQGetControllerID", "VQGetMaxControllerAxis",
        "VQDeviceSetCommProperties", "VQDeviceSetCheckSum", "VQDeviceSetEcho", "VQDeviceSetPrompt",
        "VQDeviceSetErrorMsgSuspend", "VQWriteDeviceFile", "VQReadDeviceFile",
        "VQVariableDriveGetLongValue", "VQVariableControllerGetLongValue",
        "VQVariableDriveGetDblValue", "VQVariableControllerGetDblValue",
        "VQVariableDriveGetStringValue", "VQVariableControllerGetStringValue",
        "VQVariableDriveSetLongValue", "VQVariableControllerSetLongValue",
        "VQVariableDriveSetDblValue", "VQVariableControllerSetDblValue",
        "VQVariableDriveSetStringValue", "VQVariableControllerSetStringValue", "VQErrorGetMessage",
        "VQErrorGetDeviceMessage", "VQErrorGetOriginalDeviceMessage", "VQAsyncGetMessage",
        "VQAsyncEnableMessages", "VQMCSetVin", "VQMCGetVin", "VQMCGetVout", "VQMCGetDin",
        "VQMCGetDout", "VQMCGetMCDouble", "VQMCGetMCInteger", "VQMCSetHostInteger",
        "VQMCGetHostInteger", "VQMCSetHostDouble", "VQMCGetHostDouble", "VQMCGetAxisData",
        "VQIExecuteCmd", "VQIExecuteCmdResponse", "VQMCGetNumControllers",
        "VQDeviceGetCommProperties", "VQResetProtocol", "VQFormatMessage", "VQTCPRefreshDevices",
        "VQTCPGetDeviceInformation", "VQTCPGetNumDevices", "VQCreateSerialAxisEx"};
    for (const char* name : exports) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "VQAddToEthernetTable"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "VQMCSendPipeModeData"), nullptr);
}

TEST_F(Win95, CountsNoControllersWithACardInstalled) {
    // Starting at -1 tells a count that was written as 0 from one that was never written. The 0
    // comes from Win95CardLibrary::open, which reports no count even though SetUp installed a
    // card.
    int16_t count = -1;
    EXPECT_EQ(VQMCGetNumControllers(&count), 0u);
    EXPECT_EQ(count, 0);
}

TEST_F(Win95, RefusesTheSerialLineController) {
    EXPECT_EQ(VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_SERIAL_CONTROLLER, 0,
                                 "COM1 9600 none 8 1"),
              0u);
    // A card controller can still be made, so the 0 above is a refusal of that connection type and
    // not a failure of creation in general.
    EXPECT_NE(cardController(), 0u);
}

TEST_F(Win95, CommandReachesTheCardAndItsReplyComesBack) {
    std::string seen;
    // The lambda holds a reference to a local of the test, so no command may reach the card once
    // the test body has ended. The same holds for the other responders here that capture by
    // reference.
    provider->card(0).sim.setResponder([&seen](const std::string& command) {
        seen = command;
        simcard::Reply r;
        r.texts.push_back({'D', "MC 4.12\r\n"});
        return r;
    });
    VQHANDLE mc = cardController();
    ASSERT_NE(mc, 0u);
    char reply[100] = {};
    EXPECT_EQ(VQExecuteCmdResponse(mc, "?VER", reply, sizeof reply), 0u);
    EXPECT_EQ(seen, "?VER");
    // The card sent "MC 4.12\r\n"; the trailing line end is removed before the caller sees the
    // reply.
    EXPECT_STREQ(reply, "MC 4.12");
    EXPECT_EQ(raw(), "<none>"); // a success leaves the original device message alone
    // Without this the next check could be satisfied by text left from the first command.
    seen.clear();
    EXPECT_EQ(VQExecuteCmd(mc, "GO"), 0u);
    EXPECT_EQ(seen, "GO");
}

// The product-table library calls back into the device API by its library name; in a
// process of this build the call must reach this build (the other one has no such device).
TEST_F(Win95, ProductTableVariableReadsGoThroughThisBuild) {
    std::string seen;
    provider->card(0).sim.setResponder([&seen](const std::string& command) {
        seen = command;
        simcard::Reply r;
        r.texts.push_back({'D', "1234\r\n"});
        return r;
    });
    VQHANDLE mc = cardController();
    ASSERT_NE(mc, 0u);
    int32_t value = 0;
    EXPECT_EQ(VQVariableControllerGetLongValue(mc, "ACC", &value), 0u);
    // The variable name "ACC" goes out as the query "?ACC", and the text "1234\r\n" comes back as
    // the number 1234. Seeing the query at this process's simulated card proves which build
    // received the call.
    EXPECT_EQ(seen, "?ACC");
    EXPECT_EQ(value, 1234);
}

TEST_F(Win95, ErrorReplyIsTheControllersDeviceErrorWithTheCardsText) {
    provider->card(0).sim.setResponder(answer('E', "Error 2012: Unknown command, Task: 0, Module: 3"));
    VQHANDLE mc = cardController();
    char reply[200] = {};
    EXPECT_EQ(VQExecuteCmdResponse(mc, "bogus", reply, sizeof reply), VQ_DEVICE_ERROR_CONTROLLER_REPLY);
    // The original message keeps the card's text whole, including the "Error 2012: " prefix that
    // the parsed form below splits off into the code.
    EXPECT_EQ(raw(), "Error 2012: Unknown command, Task: 0, Module: 3");
    // The controller's product-table library parsed it.
    VQApiErrorCode code = 0;
    char text[200] = {};
    EXPECT_EQ(VQErrorGetDeviceMessage(&code, text, sizeof text), 0u);
    EXPECT_EQ(code, 2012u);
    EXPECT_STREQ(text, "Unknown command, Task: 0, Module: 3");
}

TEST_F(Win95, AnAbsentCardIsNotInstalledAndLeavesNoDeviceMessage) {
    VQHANDLE absent = cardController(2);
    ASSERT_NE(absent, 0u);
    // The old contents make it visible that a failed command still empties the caller's buffer.
    char reply[100] = "stale";
    EXPECT_EQ(VQExecuteCmdResponse(absent, "?VER", reply, sizeof reply), VQ_ERROR_NOT_INSTALLED);
    EXPECT_STREQ(reply, "");
    // The failure comes from the card library and not from a reply of the card, so there is no
    // device message to store.
    EXPECT_EQ(raw(), "<none>");
}

// The transport is given the caller's whole length: a reply of length-1 characters arrives
// whole, a longer one is cut, and nothing is written past the caller's buffer.
TEST_F(Win95, ExecuteCmdResponseFillsAtMostTheCallersLength) {
    struct Case {
        size_t replyLength;
        VQApiErrorCode result;
        // The caller's length is 100 and includes the NUL. A reply of 99 characters needs exactly
        // 100 bytes and succeeds; one of 100 needs 101, so 99 are delivered with the too-small
        // result. A reply of 300 ends the same way.
        size_t delivered;
    } cases[] = {{98, 0, 98}, {99, 0, 99}, {100, VQ_ERROR_BUFFER_TOO_SMALL, 99},
                 {300, VQ_ERROR_BUFFER_TOO_SMALL, 99}};
    VQHANDLE mc = cardController();
    for (const auto& c : cases) {
        const std::string text(c.replyLength, 'r');
        provider->card(0).sim.setResponder(answer('D', text));
        char buffer[140];
        // The filler differs from both the reply's 'r' and the NUL, so a stray write of either
        // kind shows up in bytes 100 to 139, which lie beyond the length passed to the call.
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(VQExecuteCmdResponse(mc, "?LONG", buffer, 100), c.result) << c.replyLength;
        EXPECT_EQ(std::strlen(buffer), c.delivered) << c.replyLength;
        EXPECT_EQ(std::string(buffer, c.delivered), text.substr(0, c.delivered));
        for (size_t i = 100; i < sizeof buffer; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0x55u) << c.replyLength << " at " << i;
    }
}

TEST_F(Win95, PublicExportsPassTheTimeOutOfAThousand) {
    auto card = std::make_shared<TimeoutNotingCard>();
    // SetUp has already initialised the API with the build's own card library. It is ended before
    // the exchange and started again afterwards, so that the new session opens the noting library.
    VQTerminate();
    tunedeck::vqapi::setCardLibrary(card);
    ASSERT_EQ(VQInitialize(), 0u);
    VQHANDLE mc = cardController();
    char reply[50];
    const fs::path file = dir / "t.prg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the transfers. VQGetFile empties it again, which does not matter here because the noting
    // library reads no file.
    std::ofstream(file) << "x";
    EXPECT_EQ(VQExecuteCmd(mc, "A"), 0u);
    EXPECT_EQ(VQExecuteCmdResponse(mc, "B", reply, sizeof reply), 0u);
    EXPECT_EQ(VQGetFile(mc, "GETFILE t.prg", file.c_str()), 0u);
    EXPECT_EQ(VQPutFile(mc, "PUTFILE t.prg", file.c_str()), 0u);
    // The four entries follow the order of the calls above: plain command, command with response,
    // get, put.
    EXPECT_EQ(card->timeouts, (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
}

TEST_F(Win95, GetFileCreatesTheHostFileEmptyBeforeTheTransfer) {
    VQHANDLE mc = cardController();
    const fs::path host = dir / "new.prg";
    bool existedAtCommand = false;
    // The responder runs in the middle of the transfer, which makes it the one place where the
    // test can see whether the host file was there before the card answered.
    provider->card(0).sim.setResponder([&](const std::string&) {
        existedAtCommand = fs::exists(host);
        simcard::Reply r;
        r.texts.push_back({'E', "No such file"});
        return r;
    });
    // An 'E' reply to the transfer command is reported as the controller's error, just as for an
    // ordinary command.
    EXPECT_EQ(VQGetFile(mc, "GETFILE none.prg", host.c_str()), VQ_DEVICE_ERROR_CONTROLLER_REPLY);
    EXPECT_TRUE(existedAtCommand);
    ASSERT_TRUE(fs::exists(host)); // stays, empty, when the card has no such file
    EXPECT_EQ(fs::file_size(host), 0u);
}

TEST_F(Win95, FilesTravelBothWays) {
    VQHANDLE mc = cardController();
    const std::string data = "PROGRAM\r\nMOVE 1\r\nEND\r\n";
    provider->card(0).sim.setFile("prog.prg", std::vector<uint8_t>(data.begin(), data.end()));
    const fs::path host = dir / "prog.prg";
    // The old contents are longer than the card's file, so a transfer that overwrote without
    // truncating would leave a visible tail.
    std::ofstream(host) << "older and longer contents than the card's file ...................";
    EXPECT_EQ(VQGetFile(mc, "GETFILE prog.prg", host.c_str()), 0u);
    EXPECT_EQ(readFile(host), data);

    const fs::path out = dir / "out.prg";
    std::ofstream(out) << "SENT";
    // The card stores the file under the name in the command, sent.prg, while the host path names
    // the source, out.prg. The different names show that the two are not mixed up.
    EXPECT_EQ(VQPutFile(mc, "PUTFILE sent.prg", out.c_str()), 0u);
    auto sent = provider->card(0).sim.file("sent.prg");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(std::string(sent->begin(), sent->end()), "SENT");
}

// Host paths the transfer cannot take are refused before the card is asked: one whose file
// cannot be made, and ones too long for the card library's 512-character buffer or for the
// 1024 characters of the full path.
TEST_F(Win95, HostPathsTheTransferCannotTakeAreRefused) {
    VQHANDLE mc = cardController();
    auto deepPath = [&](int levels) {
        fs::path p = dir;
        // Each level adds 201 characters, a slash and a 200-character name, which stays under the
        // usual 255-character limit for one name. With a 24-character base and "/p.prg", three
        // levels give 633 characters and six give 1236.
        for (int i = 0; i < levels; ++i) p /= std::string(200, static_cast<char>('a' + i));
        fs::create_directories(p);
        return p / "p.prg";
    };
    struct Case {
        const char* name;
        fs::path host;
        VQApiErrorCode result;
    } cases[] = {
        {"no such folder", dir / "missing" / "p.prg", VQ_ERROR_PARAMETER},
        {"over 511", deepPath(3), VQ_ERROR_BUFFER_TOO_SMALL},
        {"over 1023", deepPath(6), VQ_ERROR_BUFFER_TOO_SMALL},
    };
    // These guard the test itself: if the temporary directory or the level size changes, each path
    // must still fall in the range that its case is meant to exercise.
    ASSERT_GE(cases[1].host.string().size(), 512u);
    ASSERT_LT(cases[1].host.string().size(), 1024u);
    ASSERT_GE(cases[2].host.string().size(), 1024u);
    bool asked = false;
    provider->card(0).sim.setResponder([&](const std::string&) {
        asked = true;
        return simcard::Reply{};
    });
    for (const auto& c : cases) {
        // The get goes first on purpose or not, but the order matters: it leaves an empty p.prg in
        // the deep folders even when it is refused, so the put that follows finds a file there and
        // meets the length limit.
        EXPECT_EQ(VQGetFile(mc, "GETFILE p.prg", c.host.c_str()), c.result) << c.name;
        EXPECT_EQ(VQPutFile(mc, "PUTFILE p.prg", c.host.c_str()), c.result) << c.name;
    }
    EXPECT_FALSE(asked);
}

TEST_F(Win95, AsynchronousCardMessageReachesTheHandlerWindow) {
    winmsg::HWND handler = handlerWindow();
    ASSERT_NE(handler, 0u);
    ASSERT_EQ(VQAsyncSetHandler(handler), 0u);
    EXPECT_EQ(VQAsyncGetHandler(), handler);
    EXPECT_FALSE(tableExists()); // the handler is only stored
    // Counted before the card sends, so that the card library's block and the copy made for the
    // handler both fall inside the comparison at the end.
    const size_t blocksBefore = handles::globalLiveBlocks();
    // The message passes from the card to the hidden window, which copies it into a new block and
    // posts that to the handler. Each step needs the message loop, so nothing is in the list until
    // pumpUntil has run.
    provider->card(0).sim.sendAsync('E', "Fault 12\n\r");
    ASSERT_TRUE(pumpUntil([] { return !handled.empty(); }));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].hwnd, handler);
    // The value 3 marks a message that carries text; for other values displayText leaves the text
    // empty.
    EXPECT_EQ(handled[0].wParam, 3u);
    const auto block = static_cast<VQHGLOBAL>(handled[0].lParam);
    ASSERT_EQ(handles::globalSize(block), static_cast<size_t>(VQ_ASYNC_MESSAGE_SIZE));
    {
        const auto* p = static_cast<const char*>(handles::globalLock(block));
        uint32_t word = 0;
        // The word is copied out because the block is plain bytes with no type of its own.
        std::memcpy(&word, p, 4);
        EXPECT_EQ(word, 1u); // the card library's first word: the card number
        EXPECT_STREQ(p + VQ_ASYNC_TEXT_OFFSET, "Fault 12");
        // The lock is given up before VQAsyncGetMessage, which frees the block. The pointer p must
        // not be used after that, hence the inner scope.
        handles::globalUnlock(block);
    }
    char text[100] = {};
    char type = 0;
    EXPECT_EQ(VQAsyncGetMessage(block, text, sizeof text, &type), 0u);
    EXPECT_STREQ(text, "Fault 12");
    EXPECT_EQ(type, 'E');
    EXPECT_TRUE(messageBoxes().empty());
    // The card library's block went back, and the program's block was freed.
    EXPECT_EQ(handles::globalLiveBlocks(), blocksBefore);
    winmsg::DestroyWindow(handler);
}

TEST_F(Win95, CardMessageWithoutAHandlerWindowIsShownUnderTheDefaultCaption) {
    // No handler is set, so win95HiddenWindowProc goes straight to the box. The reversed "\n\r" in
    // the middle becomes "\r\n", and the line end at the tail is dropped.
    provider->card(0).sim.sendAsync('E', "Fault 7:\n\rfollowing error\r\n");
    ASSERT_TRUE(pumpUntil([&] { return !messageBoxes().empty(); }));
    const auto shown = messageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "");
    EXPECT_EQ(shown[0].text, "Fault 7:\r\nfollowing error"); // line ends as every reply's
    EXPECT_EQ(shown[0].buttons, dialogs::Buttons::OK);
}

TEST_F(Win95, CardMessageToAHandlerThatIsGoneIsShownInstead) {
    winmsg::HWND handler = handlerWindow();
    ASSERT_EQ(VQAsyncSetHandler(handler), 0u);
    // The stored handler stays non-zero, so the hidden window still copies the block and tries to
    // post it. The post fails, the copy is freed, and the text is read again from the card
    // library's block for the box.
    winmsg::DestroyWindow(handler);
    provider->card(0).sim.sendAsync('D', "Homed");
    ASSERT_TRUE(pumpUntil([&] { return !messageBoxes().empty(); }));
    EXPECT_EQ(messageBoxes()[0].text, "Homed");
    EXPECT_TRUE(handled.empty());
}

TEST_F(Win95, DisabledMessagesAreDroppedAndTheirBlocksReleased) {
    winmsg::HWND handler = handlerWindow();
    ASSERT_EQ(VQAsyncSetHandler(handler), 0u);
    ASSERT_EQ(VQAsyncEnableMessages(0), 0u);
    const size_t blocksBefore = handles::globalLiveBlocks();
    provider->card(0).sim.sendAsync('E', "Dropped");
    // The card's block is made, handed on and released; nothing reaches the handler.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        winmsg::ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(messageBoxes().empty());
    // An unchanged count shows that the early exit for disabled messages gives the card's block
    // back.
    EXPECT_EQ(handles::globalLiveBlocks(), blocksBefore);
    winmsg::DestroyWindow(handler);
}

TEST_F(Win95, ErrorTextsOfTheBuild) {
    char text[100] = {};
    // A code with no text of its own still counts as success and yields the general text.
    EXPECT_EQ(VQErrorGetMessage(0x800099u, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Unknown error message");
    EXPECT_EQ(VQErrorGetMessage(VQ_ERROR_NOT_INSTALLED, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Device not installed");
}

TEST_F(Win95, CardControllersHaveNoProtocolReset) {
    // The result is the one Win95CardLibrary::reset sets without calling the card library, passed
    // on unchanged to the caller.
    EXPECT_EQ(VQResetProtocol(cardController()), VQ_ERROR_NOT_IMPLEMENTED);
}

TEST_F(Win95, CardDataGoesThroughTheCardLibrary) {
    VQHANDLE mc = cardController();
    // Each value is written and read back through separate calls. 2.5 has an exact binary form, so
    // plain equality is right, and -7 shows that the sign survives.
    EXPECT_EQ(VQMCSetHostDouble(mc, 3, 2.5), 0u);
    double d = 0;
    EXPECT_EQ(VQMCGetHostDouble(mc, 3, &d), 0u);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(VQMCSetHostInteger(mc, 2, -7), 0u);
    int32_t i = 0;
    EXPECT_EQ(VQMCGetHostInteger(mc, 2, &i), 0u);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(VQMCSetVin(mc, 0xA5u), 0u);
    uint32_t w = 0;
    EXPECT_EQ(VQMCGetVin(mc, &w), 0u);
    EXPECT_EQ(w, 0xA5u);
    uint32_t din = 0xFFFFFFFFu, dout = 0xFFFFFFFFu;
    // Each of these two reads makes its own VQI32ZentaGetFastOutputs call and keeps one of the two
    // words it returns.
    EXPECT_EQ(VQMCGetDin(mc, &din), 0u);
    EXPECT_EQ(VQMCGetDout(mc, &dout), 0u);
    EXPECT_EQ(VQMCGetHostDouble(mc, 9, &d), VQ_ERROR_PARAMETER); // index 1 to 8
    // Index 1 is valid, so the error can come only from card 3 being absent.
    EXPECT_EQ(VQMCGetHostDouble(cardController(3), 1, &d), VQ_ERROR_NOT_INSTALLED);
}
