/*
 * Drives the library's calls against simulated cards and checks results, error codes, buffers and
 * what reached the card. Most tests open the library through the fixture, script the simulator's
 * answer, make a call and compare both sides. For asynchronous messages, ReceiverThread registers
 * a window from its own thread, pumps it and records each message, whose handle refers to a block
 * shared by the receiving windows and freed with its last reference. The closing tests need no
 * simulated card: they parse raw messages, try unknown handles and look up card sockets in a
 * folder.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "fixture.h"
#include "platform/handles.h"
#include "vlmc/message.h"
#include "vlmc/vlmcdd.h"

namespace vt {
namespace {

using namespace tunedeck::vlmc;
namespace fs = std::filesystem;

struct Library : Opened {};

TEST_F(Library, OpenFindsTheCardsAndTracesTheirPaths) {
    log::setThreshold(log::Level::Debug);
    log::Capture cap;
    open(2);
    // The threshold goes back before the checks; the lines already captured remain available in
    // cap.
    log::setThreshold(log::Level::Info);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 2);
    for (auto [card, active] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 0}, {8, 0}, {9, 0}})
        EXPECT_EQ(VqiVlmcIsAdapterActive(card), active) << card;
    EXPECT_TRUE(cap.contains("VLMC32.VqiDriverOpen: called."));
    EXPECT_TRUE(cap.contains("VqiEnumAdapters: device path: inproc/card1"));
    EXPECT_TRUE(cap.contains("VLMC32.VqiAdapterOpen: called."));
}

// Finding no card is not a failed open: the call returns 1 and puts 259 in the error, so a caller
// has to look at the count as well.
TEST_F(Library, NoCardOpensWithError259AndEveryCardIsRefused) {
    open(0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(err, 259);
    EXPECT_EQ(count, 0);
    auto c = exec(1, "?VER", 100);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(c.err, 87);
    VLMC_VERSION_INFO v{};
    int e = 0;
    EXPECT_EQ(VqiVlmcGetVersion(&e, &v), 0);
    EXPECT_EQ(e, 6); // no device behind card 1: the system's invalid handle, not 87
}

// The count tells how many cards were found, not how many opened. The second card keeps its number
// 2 although the first is unusable.
TEST_F(Library, ACardThatCannotBeOpenedStaysInactive) {
    provider = std::make_shared<vlmc32::inproc::Provider>(2);
    provider->card(0).openFailure = 5;
    vlmc32::setDeviceProvider(provider);
    ASSERT_EQ(VqiVlmcOpen(&control, &err, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VqiVlmcIsAdapterActive(1), 0);
    EXPECT_EQ(VqiVlmcIsAdapterActive(2), 1);
    EXPECT_EQ(exec(1, "?VER", 100).err, 87);
    EXPECT_EQ(exec(2, "?VER", 100).err, 0);
}

TEST_F(Library, VersionAndConfiguration) {
    open(1);
    VLMC_VERSION_INFO v{};
    int e = -1;
    ASSERT_EQ(VqiVlmcGetVersion(&e, &v), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(v.MajorVersion, 5u);
    EXPECT_EQ(v.MinorSubVersion, 1u);
    EXPECT_EQ(v.BuildType, 'C');
    // The length is bounded at 40, so the check does not depend on a terminator in the field.
    EXPECT_GT(strnlen(v.BuildTimeStamp, 40), 0u);
    VLMC_ADAPTER_CONFIG c{};
    ASSERT_EQ(VqiVlmcGetAdapterConfig(1, &e, &c), 1);
    EXPECT_EQ(c.VlmcVersion, 3);
    EXPECT_EQ(c.VlmcProtocol, 2);
    EXPECT_EQ(VqiVlmcGetAdapterConfig(2, &e, &c), 0);
    EXPECT_EQ(e, 87);
}

TEST_F(Library, ExecuteCommandRepliesAndErrors) {
    open(1);
    auto c = exec(1, "?VER", 100);
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(std::string(c.reply.c_str()), "VLMC SIM 3.20");
    // The size goes in as the room in the buffer and comes back as the text length without the
    // terminator: "VLMC SIM 3.20" has 13 characters.
    EXPECT_EQ(c.size, 13);

    // An error reply from the card makes the call fail, but its text is still delivered in full
    // with its length, 22.
    c = exec(1, "FOO", 100);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(static_cast<uint32_t>(c.err), 0xE0030027u);
    EXPECT_EQ(std::string(c.reply.c_str()), "Error: unknown command");
    EXPECT_EQ(c.size, 22);

    for (int card : {0, 2, 9}) EXPECT_EQ(exec(card, "?VER", 100).err, 87) << card;
}

// A command of 700 characters is cut without an error, and the card sees 689. The responder
// returns a reply with no texts, which still counts as success.
TEST_F(Library, ALongCommandIsSentAsItsFirst689Characters) {
    open(1);
    std::string seen;
    provider->card(0).sim.setResponder([&](const std::string& cmd) {
        seen = cmd;
        return sim::card::Reply{};
    });
    const std::string longCommand(700, 'A');
    EXPECT_EQ(exec(1, longCommand.c_str(), 100).ok, 1);
    EXPECT_EQ(seen, std::string(689, 'A'));
}

TEST_F(Library, ACardThatNeverAnswersTimesOut) {
    open(1);
    provider->card(0).sim.silent(true);
    auto c = exec(1, "?VER", 100);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(static_cast<uint32_t>(c.err), 0xE0800002u);
}

// Ten characters need eleven bytes with the terminator. With 11 the call succeeds and reports 10,
// the text length. With 10 only nine characters and a terminator fit, and the size reported is the
// whole buffer, again 10. The size alone therefore doesn't tell a full reply from a cut one; the
// result and the error do.
TEST_F(Library, AReplyCutToTheCallersBufferIsReportedAsCut) {
    open(1);
    provider->card(0).sim.setResponder(answer('D', "0123456789"));
    struct Case {
        int size;
        int ok;
        uint32_t err;
        const char* text;
        int length;
    };
    for (const Case& k : std::vector<Case>{{11, 1, 0, "0123456789", 10},
                                           {10, 0, 0xE0800007u, "012345678", 10},
                                           {5, 0, 0xE0800007u, "0123", 5}}) {
        auto c = exec(1, "X", k.size);
        EXPECT_EQ(c.ok, k.ok) << k.size;
        EXPECT_EQ(static_cast<uint32_t>(c.err), k.err) << k.size;
        EXPECT_EQ(std::string(c.reply.c_str()), k.text) << k.size;
        EXPECT_EQ(c.size, k.length) << k.size;
    }
    // No room at all: nothing is written to the buffer.
    char buf[4] = {'#', '#', '#', '#'};
    int size = 0, e = 0;
    EXPECT_EQ(VqiVlmcExecuteCmd(1, &e, 0, 0, "X", buf, &size), 0);
    EXPECT_EQ(static_cast<uint32_t>(e), 0xE0800007u);
    EXPECT_EQ(buf[0], '#');
}

// When the request itself fails there is no card reply, so the buffer gets the system's message,
// line end included: 42 characters plus two make 44. Unlike a card reply, this text is dropped
// whole when it doesn't fit, and the size becomes 0.
TEST_F(Library, AFailedRequestGivesTheSystemText) {
    open(1);
    provider->card(0).adapter.VqcStopDevice();
    auto c = exec(1, "?VER", 100);
    EXPECT_EQ(c.ok, 0);
    EXPECT_EQ(static_cast<uint32_t>(c.err), 0xE0800032u);
    EXPECT_EQ(std::string(c.reply.c_str()), "The device does not recognize the command.\r\n");
    EXPECT_EQ(c.size, 44);
    // A buffer too small for the text gets none.
    c = exec(1, "?VER", 10);
    EXPECT_EQ(static_cast<uint32_t>(c.err), 0xE0800032u);
    EXPECT_EQ(c.size, 0);
}

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope, also after a failed assert.
struct TempDir {
    TempDir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/vlmc32-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Binary mode keeps each byte as it is. A file that cannot be opened reads as an empty string, so
// existence has to be checked separately.
std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that step by 7 from 3 and wrap at 256: 3, 10, 17 and so on, with index 36 giving 255 and
// index 37 giving 6. The sequence repeats only after 256 bytes and contains zeros and line ends,
// so text handling on the way would show.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

TEST_F(Library, GetFileCopiesACardFileToAHostFile) {
    open(1);
    TempDir dir;
    // 1500 bytes is more than the 690 payload bytes of the largest message accepted in the Parse
    // cases.
    const auto data = pattern(1500);
    provider->card(0).sim.setFile("prog.prg", data);
    std::ofstream(dir.file("prog.prg")) << "old contents that are longer than nothing";
    char reply[100];
    int size = 100, e = -1;
    ASSERT_EQ(VqiVlmcGetFile(1, &e, 0, dir.file("prog.prg").c_str(), "GETFILE prog.prg", reply, &size), 1);
    EXPECT_EQ(e, 0);
    EXPECT_STREQ(reply, "New recipient 3");
    EXPECT_EQ(readFile(dir.file("prog.prg")), std::string(data.begin(), data.end()));
}

// The card answers with plain text and starts no transfer. The call fails but passes the text on,
// and the host side must look as it did before: no file where there was none, and old contents
// intact.
TEST_F(Library, AGetFileThatFailsLeavesNoNewHostFile) {
    open(1);
    TempDir dir;
    provider->card(0).sim.setResponder(answer('D', "Busy"));
    char reply[100];
    int size = 100, e = -1;
    EXPECT_EQ(VqiVlmcGetFile(1, &e, 0, dir.file("new.prg").c_str(), "GETFILE x", reply, &size), 0);
    EXPECT_EQ(static_cast<uint32_t>(e), 0xE0800032u);
    EXPECT_STREQ(reply, "Busy");
    EXPECT_FALSE(fs::exists(dir.file("new.prg")));
    // An existing host file keeps its contents.
    std::ofstream(dir.file("old.prg")) << "keep";
    // The size was overwritten with the reply's length by the first call, so the room has to be
    // stated again.
    size = 100;
    EXPECT_EQ(VqiVlmcGetFile(1, &e, 0, dir.file("old.prg").c_str(), "GETFILE x", reply, &size), 0);
    EXPECT_EQ(readFile(dir.file("old.prg")), "keep");
}

// The folder "sub" does not exist, so opening the name as written would fail. The call succeeds
// only because "sub/.." is removed from the path before the file is opened.
TEST_F(Library, PutFileTakesARelativeNameAgainstTheCurrentFolder) {
    open(1);
    TempDir dir;
    const auto data = pattern(700);
    std::ofstream(dir.file("up.prg"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 700);
    const auto before = fs::current_path();
    fs::current_path(dir.path);
    char reply[100];
    int size = 100, e = -1;
    const int ok = VqiVlmcPutFile(1, &e, 0, "sub/../up.prg", "PUTFILE up.prg", reply, &size);
    // The current folder belongs to the whole process, so it is restored before the assert, which
    // would leave the test on failure, and before the temporary folder is removed.
    fs::current_path(before);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(e, 0);
    auto stored = provider->card(0).sim.file("up.prg");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, data);
}

// The error code is the same as for a stopped device, 0xE0800032; only the text tells the two
// causes apart.
TEST_F(Library, PutFileOfAMissingHostFileFailsWithTheSystemText) {
    open(1);
    TempDir dir;
    char reply[100];
    int size = 100, e = -1;
    EXPECT_EQ(VqiVlmcPutFile(1, &e, 0, dir.file("none.prg").c_str(), "PUTFILE x", reply, &size), 0);
    EXPECT_EQ(static_cast<uint32_t>(e), 0xE0800032u);
    EXPECT_STREQ(reply, "The system cannot find the file specified.\r\n");
    EXPECT_EQ(size, 44);
}

TEST_F(Library, AHostPathTooLongIsNotSent) {
    open(1);
    // Forgets the requests recorded so far, so that the empty list at the end speaks for the
    // refused call alone. The name is 305 characters long.
    provider->clearCodes();
    const std::string name = "/tmp/" + std::string(300, 'n');
    char reply[10];
    int size = 10, e = -1;
    EXPECT_EQ(VqiVlmcGetFile(1, &e, 0, name.c_str(), "GETFILE x", reply, &size), 0);
    EXPECT_EQ(e, 206);
    EXPECT_TRUE(codes().empty());
}

// A timeout of 500 reaches the card's timeout word unchanged, while 40000 is refused with 87. The
// command at the end shows that the card still works after the reset and the refused calls.
TEST_F(Library, ResetAndTimeout) {
    open(1);
    int e = -1;
    EXPECT_EQ(VqiVlmcReset(1, &e), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(VqiVlmcSetTimeout(1, &e, 500), 1);
    EXPECT_EQ(provider->card(0).sim.messageTimeoutWord(), 500);
    EXPECT_EQ(VqiVlmcSetTimeout(1, &e, 40000), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcReset(3, &e), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(exec(1, "?VER", 100).ok, 1);
}

// Indexes in the calls run from 1 to 8 and the simulator's from 0, so value 8 of the call is value
// 7 of the card. Axis numbers are not shifted in this test: 16 is 16 on both sides.
TEST_F(Library, FastDataWordsAndValues) {
    open(1);
    auto& sim = provider->card(0).sim;
    sim.setOutputs(0x11223344, 0x55667788, 0x99AABBCC);
    sim.setMcDouble(7, 2.5);
    sim.setMcInteger(0, -42);
    sim.setAxis(16, 1.25, -3.5, 0x8001);
    int e = -1;
    uint32_t w = 0;
    EXPECT_EQ(VqiVlmcGetVout(1, &e, &w), 1);
    EXPECT_EQ(w, 0x11223344u);
    EXPECT_EQ(VqiVlmcGetDin(1, &e, &w), 1);
    EXPECT_EQ(w, 0x55667788u);
    EXPECT_EQ(VqiVlmcGetDout(1, &e, &w), 1);
    EXPECT_EQ(w, 0x99AABBCCu);
    EXPECT_EQ(VqiVlmcSetVin(1, &e, 0xCAFEF00D), 1);
    EXPECT_EQ(sim.hostSwin(), 0xCAFEF00Du);
    EXPECT_EQ(VqiVlmcGetVin(1, &e, &w), 1);
    EXPECT_EQ(w, 0xCAFEF00Du);
    double d = 0;
    EXPECT_EQ(VqiVlmcGetMcDouble(1, &e, 8, &d), 1);
    EXPECT_EQ(d, 2.5);
    int32_t i = 0;
    EXPECT_EQ(VqiVlmcGetMcInteger(1, &e, 1, &i), 1);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(VqiVlmcSetHostInteger(1, &e, 3, 77), 1);
    EXPECT_EQ(sim.hostInteger(2), 77);
    EXPECT_EQ(VqiVlmcGetHostInteger(1, &e, 3, &i), 1);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(VqiVlmcSetHostDouble(1, &e, 8, -0.125), 1);
    EXPECT_EQ(sim.hostDouble(7), -0.125);
    EXPECT_EQ(VqiVlmcGetHostDouble(1, &e, 8, &d), 1);
    EXPECT_EQ(d, -0.125);
    double pfb = 0, vfb = 0;
    uint32_t status32 = 0xAAAA0000u; // a 32-bit location keeps its upper half
    // The status is a 16-bit value. Passing the address of a 32-bit word shows that just two bytes
    // are written: 0xAAAA0000 becomes 0xAAAA8001.
    EXPECT_EQ(VqiVlmcGetAxisData(1, &e, 16, &pfb, &vfb, reinterpret_cast<uint16_t*>(&status32)), 1);
    EXPECT_EQ(pfb, 1.25);
    EXPECT_EQ(vfb, -3.5);
    EXPECT_EQ(status32, 0xAAAA8001u);
}

// Indexes 0 and 9, axes 0 and 17 and null pointers are refused before anything is sent to the
// card. The card number is checked first, so card 0 with a bad index gives 87 and not the argument
// code.
TEST_F(Library, FastDataArgumentChecksSendNothing) {
    open(1);
    provider->clearCodes();
    int e = 0;
    double d = 7;
    int32_t i = 7;
    uint32_t w = 7;
    uint16_t s = 0;
    struct Case {
        const char* what;
        int result;
    };
    const uint32_t bad = 0xE0800022u;
    // The call is made while the arguments are evaluated, so e already holds its error when the
    // body reads it by reference.
    auto check = [&](const char* what, int result, uint32_t code) {
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(static_cast<uint32_t>(e), code) << what;
    };
    check("index 0", VqiVlmcGetMcDouble(1, &e, 0, &d), bad);
    check("index 9", VqiVlmcGetMcInteger(1, &e, 9, &i), bad);
    check("set index 9", VqiVlmcSetHostInteger(1, &e, 9, 1), bad);
    check("set double index 0", VqiVlmcSetHostDouble(1, &e, 0, 1.0), bad);
    check("null double", VqiVlmcGetHostDouble(1, &e, 1, nullptr), bad);
    check("null integer", VqiVlmcGetHostInteger(1, &e, 1, nullptr), bad);
    check("axis 0", VqiVlmcGetAxisData(1, &e, 0, &d, &d, &s), bad);
    check("axis 17", VqiVlmcGetAxisData(1, &e, 17, &d, &d, &s), bad);
    check("null status", VqiVlmcGetAxisData(1, &e, 1, &d, &d, nullptr), bad);
    check("null vout", VqiVlmcGetVout(1, &e, nullptr), bad);
    check("null vin", VqiVlmcGetVin(1, &e, nullptr), bad);
    check("null dout", VqiVlmcGetDout(1, &e, nullptr), bad);
    check("null din", VqiVlmcGetDin(1, &e, nullptr), bad);
    check("card 2", VqiVlmcGetVout(2, &e, &w), 87);
    check("card 0 with a bad index too", VqiVlmcGetMcDouble(0, &e, 0, &d), 87);
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(d, 7);
    EXPECT_EQ(i, 7);
}

// The reply arrives with a wrong checksum. The call reports 31 and must not store the value it
// could not verify.
TEST_F(Library, AFailedFastReadLeavesTheValueAlone) {
    open(1);
    provider->card(0).sim.corruptFastChecksums(true);
    double d = 9.5;
    int e = 0;
    EXPECT_EQ(VqiVlmcGetMcDouble(1, &e, 1, &d), 0);
    EXPECT_EQ(e, 31);
    EXPECT_EQ(d, 9.5);
}

// ---- asynchronous messages ----------------------------------------------------------------

std::atomic<int> g_received{0};
// One list for each thread. The window procedure runs in the thread that pumps the window, so a
// receiver finds only its own messages here and needs no lock for this list.
thread_local std::vector<std::pair<uint32_t, VLMC_HGLOBAL>> t_messages;

// Only records the message parameters; the block behind the handle is read and released later in
// the receiver's loop.
winmsg::LRESULT receiverProc(winmsg::HWND, winmsg::UINT msg, winmsg::WPARAM wp, winmsg::LPARAM lp) {
    if (msg == WM_VQ_ASYNC_MESSAGE) {
        t_messages.emplace_back(static_cast<uint32_t>(wp), static_cast<VLMC_HGLOBAL>(lp));
        ++g_received;
    }
    return 0;
}

struct ClassOnce {
    ClassOnce() { winmsg::RegisterClass("Vlmc32TestReceiver", receiverProc); }
};

winmsg::HWND makeWindow() {
    // The static makes the class registration happen once, even when several receiver threads
    // create their first window at the same moment.
    static ClassOnce once;
    return winmsg::CreateWindow("Vlmc32TestReceiver", "receiver");
}

struct Received {
    int cardIndex = -1;
    std::string text;
    int length = -1;
    char type = 0;
};

// A refused handle leaves the defaults, so a length of -1 is how the tests recognise a block that
// is gone. The text is copied out because the block may be released right after.
Received read(VLMC_HGLOBAL h) {
    Received r;
    char* text = nullptr;
    if (!VqiVlmcGetErrorBuffer(h, &r.cardIndex, &text, &r.length, &r.type)) return r;
    r.text.assign(text, static_cast<size_t>(r.length));
    return r;
}

// A thread with a window registered for a card; it pumps its messages until told to stop.
struct ReceiverThread {
    // The window is created, registered, pumped, unregistered and destroyed in this one thread,
    // because registrations are kept by thread. The constructor waits for ready, which is set
    // after registered, so the result can be read on return.
    explicit ReceiverThread(int card) {
        thread = std::thread([this, card] {
            hwnd = makeWindow();
            int e = 0;
            registered = VqiVlmcRegister(card, hwnd, &e);
            ready = true;
            while (!stop) {
                winmsg::ProcessPendingMessages();
                {
                    // Guards the result lists, which the test reads from its own thread. All
                    // entries of one message are added under one lock, so a count of 1 means its
                    // release result is there too.
                    std::lock_guard<std::mutex> g(m);
                    for (auto& msg : t_messages) {
                        wparams.push_back(msg.first);
                        handlesSeen.push_back(msg.second);
                        // Read before the release: if this is the last reference, the release
                        // frees the block.
                        got.push_back(read(msg.second));
                        if (release) released.push_back(VqiVlmcReleaseErrorBuffer(msg.second));
                    }
                    t_messages.clear();
                }
                // The exchange takes the request exactly once. It is handled after the messages of
                // this pass, so those have already been read and, if release is set, released.
                if (unregisterNow.exchange(false)) {
                    int ue = 0;
                    unregistered = VqiVlmcUnregister(card, &ue);
                    unregisterDone = true;
                }
                std::this_thread::sleep_for(1ms);
            }
            winmsg::DestroyWindow(hwnd);
        });
        eventually([&] { return ready.load(); });
    }
    // The join ends the thread before the fixture closes the library, since receivers are locals
    // of the test body. It does not unregister; a test that wants that calls unregister() first.
    ~ReceiverThread() {
        stop = true;
        thread.join();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    // Hands the work to the receiver's thread and waits for it, as a call from the test's thread
    // would not find the entry. It serves once per object, because unregisterDone is not reset.
    void unregister() {
        unregisterNow = true;
        eventually([&] { return unregisterDone.load(); });
    }

    std::thread thread;
    std::atomic<bool> ready{false}, stop{false}, unregisterNow{false}, unregisterDone{false};
    std::atomic<bool> release{true};
    winmsg::HWND hwnd = 0;
    int registered = 0;
    int unregistered = -1;
    std::mutex m;
    std::vector<uint32_t> wparams;
    std::vector<VLMC_HGLOBAL> handlesSeen;
    std::vector<Received> got;
    std::vector<int> released;
};

// A second registration for the same card gives 183. Removing an entry that does not exist returns
// 0 but leaves the error at 0, so callers cannot rely on the error alone.
TEST_F(Library, RegistrationRules) {
    open(2);
    const auto hwnd = makeWindow();
    int e = -1;
    EXPECT_EQ(VqiVlmcRegister(1, hwnd, &e), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(VqiVlmcRegister(1, hwnd, &e), 0);
    EXPECT_EQ(e, 183);
    EXPECT_EQ(VqiVlmcRegister(2, 12345, &e), 0); // not a window
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcRegister(3, hwnd, &e), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcUnregister(2, &e), 0); // this thread has no entry for card 2
    EXPECT_EQ(e, 0);
    EXPECT_EQ(VqiVlmcUnregister(1, &e), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(VqiVlmcUnregister(1, &e), 0);
    EXPECT_EQ(e, 0);
    winmsg::DestroyWindow(hwnd);
}

TEST_F(Library, ACardMessageReachesTwoWindowsAndIsFreedByTheirReleases) {
    open(1);
    log::setThreshold(log::Level::Debug);
    log::Capture cap;
    // Taken before the message is sent, so the later comparison shows that its block was freed.
    const size_t blocksBefore = handles::globalLiveBlocks();
    {
        ReceiverThread a(1), b(1);
        ASSERT_EQ(a.registered, 1);
        ASSERT_EQ(b.registered, 1);
        provider->card(0).sim.sendAsync('E', "Fault 12");
        ASSERT_TRUE(eventually([&] { return a.count() == 1 && b.count() == 1; }));
        for (ReceiverThread* r : {&a, &b}) {
            std::lock_guard<std::mutex> g(r->m);
            EXPECT_EQ(r->wparams[0], 3u);
            EXPECT_EQ(r->got[0].cardIndex, 0);
            EXPECT_EQ(std::string(r->got[0].text.c_str()), "Fault 12");
            EXPECT_EQ(r->got[0].type, 'E');
            EXPECT_EQ(r->released, std::vector<int>{1});
        }
        EXPECT_EQ(a.handlesSeen[0], b.handlesSeen[0]); // one block for both windows
        // Both released: the block is gone, a further release is refused.
        EXPECT_EQ(VqiVlmcReleaseErrorBuffer(a.handlesSeen[0]), 0);
        EXPECT_EQ(read(a.handlesSeen[0]).length, -1);
        EXPECT_EQ(handles::globalLiveBlocks(), blocksBefore);

        // The event thread serves both windows: it goes on after the first one leaves and must
        // have ended by the time the last unregister returns.
        a.unregister();
        EXPECT_EQ(a.unregistered, 1);
        EXPECT_FALSE(cap.contains("VLMC32.VqiEventThreadProc: terminated"));
        b.unregister();
        EXPECT_EQ(b.unregistered, 1);
        EXPECT_TRUE(cap.contains("VLMC32.VqiEventThreadProc: terminated"));
    }
    log::setThreshold(log::Level::Info);
}

// Each round removes the card's only registration, so the second round succeeds only if
// registering can start delivery again after it has ended.
TEST_F(Library, RegisteringAgainStartsANewThreadThatDelivers) {
    open(1);
    for (int round = 0; round < 2; ++round) {
        ReceiverThread a(1);
        ASSERT_EQ(a.registered, 1);
        provider->card(0).sim.sendAsync('D', "round " + std::to_string(round));
        ASSERT_TRUE(eventually([&] { return a.count() == 1; })) << round;
        a.unregister();
        EXPECT_EQ(a.unregistered, 1);
    }
}

TEST_F(Library, AWindowThatLeavesGivesBackOnlyTheBlocksItHasNotReleased) {
    open(1);
    ReceiverThread a(1), b(1);
    // From here b keeps its reference. It is set before the message is sent, so the receiver
    // cannot release it first.
    b.release = false;
    provider->card(0).sim.sendAsync('D', "one");
    ASSERT_TRUE(eventually([&] { return a.count() == 1 && b.count() == 1; }));
    const VLMC_HGLOBAL h = b.handlesSeen[0];
    a.unregister(); // a released its reference already: b's must stay
    // The expected text is cut to the reported length, so the check holds whether or not the
    // length includes the terminator.
    EXPECT_EQ(read(h).text, std::string("one\0", 4).substr(0, static_cast<size_t>(read(h).length)));
    EXPECT_GT(read(h).length, 0);
    EXPECT_EQ(VqiVlmcReleaseErrorBuffer(h), 1);
    EXPECT_EQ(read(h).length, -1);
    b.unregister();
}

// The block goes to two windows, one of which has been destroyed. If the reference meant for that
// window were kept, the block would survive the release by the other.
TEST_F(Library, AFailedPostDoesNotKeepAReference) {
    open(1);
    const size_t blocksBefore = handles::globalLiveBlocks();
    const auto gone = makeWindow();
    int e = 0;
    ASSERT_EQ(VqiVlmcRegister(1, gone, &e), 1);
    winmsg::DestroyWindow(gone); // registered but no longer there
    ReceiverThread a(1);
    provider->card(0).sim.sendAsync('D', "lost once");
    ASSERT_TRUE(eventually([&] { return a.count() == 1; }));
    // Waited for and not checked at once, because the receiver may have finished while the
    // reference of the failed post is still being given back.
    ASSERT_TRUE(eventually([&] { return handles::globalLiveBlocks() == blocksBefore; }));
    EXPECT_EQ(read(a.handlesSeen[0]).length, -1);
    a.unregister();
    EXPECT_EQ(VqiVlmcUnregister(1, &e), 1);
}

TEST_F(Library, UnreadBlocksLoseTheLeavingWindowsReferenceAndOutliveTheClose) {
    open(2);
    ReceiverThread a(1), c(2);
    a.release = false;
    c.release = false;
    provider->card(0).sim.sendAsync('D', "card one");
    provider->card(1).sim.sendAsync('D', "card two");
    ASSERT_TRUE(eventually([&] { return a.count() == 1 && c.count() == 1; }));
    a.unregister();
    EXPECT_EQ(read(a.handlesSeen[0]).length, -1); // its only reference went with it
    // Blocks of other cards keep theirs, also across the close.
    int e = 0;
    // Closing the library ends the cards but not the blocks already handed out: the holder can
    // still read card two's text and must still release it.
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    EXPECT_EQ(VqiVlmcIsAdapterActive(2), 0);
    const auto r = read(c.handlesSeen[0]);
    EXPECT_EQ(r.cardIndex, 1);
    EXPECT_EQ(std::string(r.text.c_str()), "card two");
    EXPECT_EQ(VqiVlmcReleaseErrorBuffer(c.handlesSeen[0]), 1);
    c.unregister();
    EXPECT_EQ(c.unregistered, 0); // the card is closed
}

// The test runs the timer routine itself, so no real time has to pass for the stopped heartbeat to
// be noticed.
TEST_F(Library, TheWatchdogMessageReachesTheWindow) {
    open(1);
    ReceiverThread a(1);
    auto& card = provider->card(0);
    card.sim.stopHeartbeat(true);
    card.adapter.VqcWatchdogTimerDpc();
    card.adapter.VqcWatchdogTimerDpc();
    card.adapter.VqcWatchdogTimerDpc();
    // More than one message is allowed here; only the first is examined, under the lock because
    // the receiver is still running.
    ASSERT_TRUE(eventually([&] { return a.count() >= 1; }));
    std::lock_guard<std::mutex> g(a.m);
    EXPECT_EQ(a.got[0].type, 'W');
    EXPECT_GT(a.got[0].length, 0);
}

// Closes while a window is still registered. The receiver can still finish its unregister call
// afterwards, and a new open with the same provider starts with both cards usable.
TEST_F(Library, CloseEndsEveryCard) {
    open(2);
    ReceiverThread a(1);
    int e = -1;
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    EXPECT_EQ(e, 0);
    for (int card = 1; card <= 2; ++card) {
        EXPECT_EQ(VqiVlmcIsAdapterActive(card), 0);
        EXPECT_EQ(exec(card, "?VER", 10).err, 87);
    }
    a.unregister();
    // Opened again, the cards work and take registrations.
    ASSERT_EQ(VqiVlmcOpen(&control, &e, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(exec(2, "?VER", 100).ok, 1);
    ReceiverThread b(2);
    EXPECT_EQ(b.registered, 1);
    provider->card(1).sim.sendAsync('D', "again");
    EXPECT_TRUE(eventually([&] { return b.count() == 1; }));
    b.unregister();
}

// ---- parse -------------------------------------------------------------------------------

std::vector<uint8_t> mailboxMessage(uint16_t lengthField, size_t bytes) {
    std::vector<uint8_t> m(bytes, 0);
    // The type letter is stored with its top bit set, so 'D' (0x44) becomes 0xC4.
    m[0] = 'D' | 0x80;
    std::memcpy(&m[5], &lengthField, 2);
    // Payload letters depend on their position in the whole message, so a copy that starts one
    // byte off is noticed.
    for (size_t i = kHeaderSize; i < bytes; ++i) m[i] = static_cast<uint8_t>('a' + i % 26);
    return m;
}

// The length field counts the 21 header bytes: 26 leaves a payload of 5, which fits an output of 5
// but not of 4. Valid lengths run from 21, an empty payload, to 711, a payload of 690. Anything
// outside gives 87 however large the output is said to be.
TEST(Parse, PayloadLengthFromTheMessageLength) {
    struct Case {
        uint16_t length;
        uint32_t outputSize;
        uint32_t result;
        size_t copied;
    };
    for (const Case& k : std::vector<Case>{{21, 0, 0, 0},
                                           {26, 5, 0, 5},
                                           {26, 4, 0xE0800007u, 0},
                                           {711, 690, 0, 690},
                                           {711, 689, 0xE0800007u, 0},
                                           {20, 1000, 87, 0},
                                           {0, 1000, 87, 0},
                                           {712, 1000, 87, 0},
                                           {0xFFFF, 0xFFFFFFFF, 87, 0}}) {
        // The message is 711 bytes in each case, even when the field claims more, so longer
        // lengths must be refused from the field alone.
        const auto msg = mailboxMessage(k.length, 711);
        std::vector<uint8_t> out(1000, 0xEE);
        EXPECT_EQ(VqiVlmcParseAsyncMessage(msg.data(), out.data(), k.outputSize), k.result) << k.length;
        for (size_t i = 0; i < k.copied; ++i) ASSERT_EQ(out[i], msg[kHeaderSize + i]) << k.length;
        EXPECT_EQ(out[k.copied], 0xEE) << k.length; // no terminator added, nothing beyond
    }
    EXPECT_EQ(VqiVlmcParseAsyncMessage(nullptr, nullptr, 0), 87u);
}

// Works without an open library. A refused handle leaves the output arguments untouched, which the
// unchanged -1 shows.
TEST(ErrorBuffer, UnknownHandlesAreRefused) {
    int idx = -1, len = -1;
    char* text = nullptr;
    char type = 0;
    EXPECT_EQ(VqiVlmcGetErrorBuffer(0, &idx, &text, &len, &type), 0);
    EXPECT_EQ(VqiVlmcGetErrorBuffer(0x12345678, &idx, &text, &len, &type), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(VqiVlmcReleaseErrorBuffer(0x12345678), 0);
}

} // namespace
} // namespace vt

namespace vt {
namespace {

// Binding creates the socket's file, which stays after the descriptor is closed, so the folder
// holds a socket with nobody behind it. The function returns void because ASSERT_EQ leaves with a
// plain return.
void makeSocket(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    ::close(s);
}

// Card 2 comes before card 10, which sorting by name would reverse. A socket with another name and
// an ordinary file with a card's name are both passed over.
TEST(Folder, CardSocketsAreFoundInNumberOrder) {
    char tmpl[] = "/tmp/vlmc32-dir-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    makeSocket(dir + "/card10.sock");
    makeSocket(dir + "/card2.sock");
    makeSocket(dir + "/other.sock");
    std::ofstream(dir + "/card4.sock") << "not a socket";
    ::setenv("TUNEDECK_VLMC_DIR", dir.c_str(), 1);
    EXPECT_EQ(vlmc32::deviceFolder(), dir);
    // Starts at a value other than 0 to show that the enumeration writes its success code.
    uint32_t e = 99;
    auto paths = vlmc32::folderProvider()->enumerate(e);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "/card2.sock", dir + "/card10.sock"}));

    // No driver listens on these sockets: the cards are found but none opens.
    vlmc32::setDeviceProvider(nullptr);
    VLMC_HANDLE control = 0;
    int err = -1, count = -1;
    // With no provider set, the library uses the folder. Finding two sockets is enough for a
    // successful open and a count of 2, though neither card is active.
    EXPECT_EQ(VqiVlmcOpen(&control, &err, &count), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(VqiVlmcIsAdapterActive(1), 0);
    EXPECT_EQ(VqiVlmcClose(control, &err), 1);
    ::unsetenv("TUNEDECK_VLMC_DIR");
    fs::remove_all(dir);
}

} // namespace
} // namespace vt
