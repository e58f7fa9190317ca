// The serial-line controller transport end to end against the simulated controller on a
// pseudo-terminal: the same command set, drives and file store as the Ethernet road.
#include "vqapi/serial_controller.h"

#include "platform/clock.h"
#include "pty_pair.h"
#include "sim/serial_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

using namespace tunedeck::vqapi;
using namespace tunedeck::serial::test;
using namespace std::chrono_literals;
namespace clk = tunedeck::clock;
namespace fs = std::filesystem;
namespace sim = tunedeck::sim;

namespace {

constexpr int kCom = 11;
const std::string FS(1, '\x1C');

struct Message {
    std::string text;
    char type;
};

std::string Binary(std::size_t n) {
    std::string s;
    if (n > 0) s.push_back('A');  // data never begins with a frame byte
    for (std::size_t i = 1; i < n; ++i) s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return s;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class SerialControllerSimTest : public ::testing::Test {
protected:
    // The host's waits run on the virtual clock, which the controller joins: a wait jumps to
    // its deadline only while the controller has nothing in hand and no byte is on its way
    // to the host's reader thread, however late a busy machine runs them.
    clk::VirtualClock vclock{true, 400ms};
    clk::ScopedClock scoped{vclock};
    sim::SimSerialController controller{[this] {
        sim::SimSerialController::Options o;
        o.clock = &vclock;
        return o;
    }()};
    ScopedComPath com{kCom, controller.slavePath()};
    std::shared_ptr<sim::ControllerCommands> commands = std::make_shared<sim::ControllerCommands>();
    std::mutex m;
    std::vector<Message> messages;
    std::vector<std::string> boxes;
    fs::path dir;

    void SetUp() override {
        // Waits jump only while the simulators have nothing in hand, never on a real-time pause.
        vclock.setJumpWhenIdle(true);
        controller.setResponder(sim::commandSetResponder(commands, controller.sharedFirmware()));
        controller.start();
        SetSerialDriverBoxHook([this](const std::string&, const std::string& text) {
            std::lock_guard<std::mutex> g(m);
            boxes.push_back(text);
        });
        dir = fs::temp_directory_path() /
              ("serialline-sim-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        SerialControllerClose();
        SetSerialDriverBoxHook({});
        fs::remove_all(dir);
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }

    void open() {
        ASSERT_EQ(SerialControllerOpen("COM11", 9600, 0, 8, 1.0f,
                                       [this](const std::string& text, char type) {
                                           std::lock_guard<std::mutex> g(m);
                                           messages.push_back({text, type});
                                       }),
                  0);
        ASSERT_TRUE(controller.waitForOpen(1));
        ASSERT_TRUE(SerialControllerStartReader());
    }

    std::string command(const std::string& cmd, VQApiErrorCode* result, uint32_t len = 512) {
        std::vector<char> buf(len + 1, 'x');
        *result = SerialControllerCommand(kCommandTimeout, cmd.c_str(), buf.data(), len);
        return std::string(buf.data());
    }

    void putFirmwareFile(const std::string& name, const std::string& data) {
        auto& fw = controller.firmware();
        std::lock_guard<std::mutex> g(fw.lock);
        fw.files[name].assign(data.begin(), data.end());
    }
    std::string firmwareFile(const std::string& name) {
        auto& fw = controller.firmware();
        std::lock_guard<std::mutex> g(fw.lock);
        auto it = fw.files.find(name);
        return it == fw.files.end() ? "<none>" : std::string(it->second.begin(), it->second.end());
    }
};

TEST_F(SerialControllerSimTest, TheLineBeginsWithTheOpenMarkerAndEndsWithTheCloseMarker) {
    open();
    EXPECT_EQ(controller.received(), std::string("\x5C\x20\x32\x35\x35", 5));
    EXPECT_EQ(controller.openMarkers(), 1);
    EXPECT_EQ(SerialControllerClose(), 1);
    ASSERT_TRUE(eventually([&] { return controller.closeMarkers() == 1; }));
    EXPECT_EQ(controller.received(), std::string("\x5C\x20\x32\x35\x35\x5C\x20\x30", 8));
    EXPECT_TRUE(controller.commands().empty()) << "markers are no commands";
}

TEST_F(SerialControllerSimTest, QueriesAndCommandsOfTheControllerAndItsDrives) {
    open();
    const struct {
        const char* command;
        VQApiErrorCode result;
        const char* reply;
    } cases[] = {
        {"?VER", 0, "VLMC SIM 3.20\r\n"},
        {"?DriveVariable(A1,BW)", 0, "50\r\n"},
        // A refusal is the reply text; the product-table library reads it.
        {"?DriveVariable(A9,BW)", 0, "Error 103: Unknown axis\r\n"},
        // Nothing to say: an empty reply after the short wait.
        {"WriteDriveVariable Axis=A1 Name=BW Value=70", 0, ""},
        {"?DriveVariable(A1,BW)", 0, "70\r\n"},
    };
    for (const auto& c : cases) {
        VQApiErrorCode r = 1;
        EXPECT_EQ(command(c.command, &r), c.reply) << c.command;
        EXPECT_EQ(r, c.result) << c.command;
    }
    EXPECT_EQ(commands->drive("A1")->get("BW"), "70");
    EXPECT_EQ(controller.commands().size(), std::size(cases));
}

TEST_F(SerialControllerSimTest, DirIsCollectedAcrossBlocksUpToThePrompt) {
    putFirmwareFile("A.PRG", std::string(120, 'a'));
    putFirmwareFile("B.PRG", std::string(64, 'b'));
    putFirmwareFile("CAM1.TBL", std::string(4096, 'c'));
    open();
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("dir", &r), "A.PRG  120\r\nB.PRG  64\r\nCAM1.TBL  4096\r\n");
    EXPECT_EQ(r, 0u);
    // The stray FS of the prompt block does not disturb the next query.
    EXPECT_EQ(command("?VER", &r), "VLMC SIM 3.20\r\n");
    EXPECT_EQ(r, 0u);
}

// A message the controller sends at once after a listing's prompt: in the prompt's own write
// (one read takes both), in a write of its own after the host read the prompt, and behind a
// stray unframed byte either way. It reaches the hook every time, and the listing and the
// next query are whole.
TEST_F(SerialControllerSimTest, AMessageRightAfterAListingsPromptIsDeliveredEveryTime) {
    putFirmwareFile("A.PRG", std::string(120, 'a'));
    putFirmwareFile("B.PRG", std::string(64, 'b'));
    open();
    const struct {
        bool ownWrite;
        const char* stray;
    } arrivals[] = {{false, ""}, {true, ""}, {false, "x"}, {true, "x"}};
    constexpr int kRuns = 10;
    size_t sent = 0;
    for (int run = 0; run < kRuns; ++run) {
        for (const auto& a : arrivals) {
            SCOPED_TRACE("run " + std::to_string(run) + (a.ownWrite ? ", own write" : ", prompt's write") +
                         (*a.stray ? ", after a stray byte" : ""));
            sim::SerialControllerFaults f;
            f.afterPrompt = sim::MessageAfterPrompt{'E', "Axis 1 fault " + std::to_string(sent) + "\r\n", a.stray,
                                                    a.ownWrite};
            controller.setFaults(f);
            VQApiErrorCode r = 1;
            EXPECT_EQ(command("dir", &r), "A.PRG  120\r\nB.PRG  64\r\n");
            EXPECT_EQ(r, 0u);
            ++sent;
            ASSERT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> g(m);
                return messages.size() >= sent;
            }, 20s)) << "the message after the prompt was lost";
            std::lock_guard<std::mutex> g(m);
            ASSERT_EQ(messages.size(), sent);
            EXPECT_EQ(messages.back().type, 'E');
            EXPECT_EQ(messages.back().text, "Axis 1 fault " + std::to_string(sent - 1) + "\r\n" + FS);
        }
    }
    controller.setFaults({});
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("?VER", &r), "VLMC SIM 3.20\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialControllerSimTest, AsynchronousMessagesReachTheHookWithTheirType) {
    open();
    controller.sendAsync('E', "Axis 1 following error\r\n");
    controller.sendAsync('I', "Program done");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return messages.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(messages[0].type, 'E');
        EXPECT_EQ(messages[0].text, "Axis 1 following error\r\n" + FS);
        EXPECT_EQ(messages[1].type, 'I');
        EXPECT_EQ(messages[1].text, "Program done" + FS);
    }
    // A discard block between them and a reply is not a reply.
    controller.sendDiscardBlock("boot noise");
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("?VER", &r), "VLMC SIM 3.20\r\n");
    EXPECT_EQ(r, 0u);
}

TEST_F(SerialControllerSimTest, FilesGoToTheControllerAndComeBackByteForByte) {
    open();
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(255), std::size_t(600),
                             std::size_t(5000)}) {
        const std::string data = Binary(size);
        const std::string name = "F" + std::to_string(size) + ".PRG";
        const fs::path up = dir / ("up-" + name);
        std::ofstream(up, std::ios::binary) << data;
        char reply[513];
        EXPECT_EQ(SerialControllerPutFile(("send " + name).c_str(), up.c_str(), reply, 512), 0u)
            << size;
        EXPECT_EQ(std::string(reply), std::to_string(size) + " bytes received\r\n");
        EXPECT_EQ(firmwareFile(name), data) << size;

        const fs::path down = dir / ("down-" + name);
        EXPECT_EQ(SerialControllerGetFile(("get " + name).c_str(), down.c_str(), reply, 512), 0u)
            << size;
        EXPECT_EQ(std::string(reply), "New recipient 1\n\r");
        EXPECT_EQ(ReadFile(down), data) << size;
    }
    // The link still answers after the transfers.
    VQApiErrorCode r = 1;
    EXPECT_EQ(command("?VER", &r), "VLMC SIM 3.20\r\n");
}

TEST_F(SerialControllerSimTest, AFileWithAPauseInItsDataIsStillComplete) {
    const std::string data = Binary(2000);
    putFirmwareFile("GAP.PRG", data);
    sim::SerialControllerFaults f;
    f.fileGap = 150ms;  // well inside the transfer's deadline
    controller.setFaults(f);
    open();
    const fs::path down = dir / "GAP.PRG";
    char reply[64];
    EXPECT_EQ(SerialControllerGetFile("get GAP.PRG", down.c_str(), reply, 63), 0u);
    EXPECT_EQ(ReadFile(down), data);
}

TEST_F(SerialControllerSimTest, RefusedTransfersAndAFileThatNeverEnds) {
    open();
    const fs::path host = dir / "X.PRG";
    std::ofstream(host, std::ios::binary) << "data";
    char reply[513];
    // The controller does not know the command: the put is refused with its reply.
    EXPECT_EQ(SerialControllerPutFile("load X.PRG", host.c_str(), reply, 512), kControllerErrorReply);
    EXPECT_STREQ(reply, "Error 101: Unknown command\r\n");
    EXPECT_EQ(firmwareFile("X.PRG"), "<none>");
    // A file it does not have: an error block instead of data.
    EXPECT_EQ(SerialControllerGetFile("get NONE.PRG", host.c_str(), reply, 512), kErrTimeout);
    EXPECT_STREQ(reply, "File not found\r\n");

    // Data without its end marker: the receive gives up at its deadline, in virtual time.
    putFirmwareFile("END.PRG", "no end marker follows");
    sim::SerialControllerFaults f;
    f.noFileEnd = true;
    controller.setFaults(f);
    const auto before = vclock.elapsed();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SerialControllerGetFile("get END.PRG", host.c_str(), reply, 512), kErrTimeout);
    EXPECT_GE(vclock.elapsed() - before, clk::Duration(100s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 30s);  // far from the 100 s
    EXPECT_EQ(ReadFile(host), "no end marker follows") << "what did arrive is kept";
}

TEST_F(SerialControllerSimTest, ASilentControllerTimesOutInBoundedTime) {
    sim::SerialControllerFaults f;
    f.silence = true;
    controller.setFaults(f);
    open();
    const auto before = vclock.elapsed();
    const auto realStart = std::chrono::steady_clock::now();
    VQApiErrorCode r = 0;
    EXPECT_EQ(command("?VER", &r), "");
    EXPECT_EQ(r, kErrTimeout);
    EXPECT_GE(vclock.elapsed() - before, clk::Duration(4700ms));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 3s);

    controller.setFaults({});
    EXPECT_EQ(command("?VER", &r), "VLMC SIM 3.20\r\n");
    EXPECT_EQ(r, 0u);
}

} // namespace
