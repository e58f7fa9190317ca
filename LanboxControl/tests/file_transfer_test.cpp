/*
 * Runs CController's SendFile and RetrieveFile against a simulated controller on the loopback
 * address and checks the return code, the reply text and the files at both ends. The fixture gives
 * each test its own simulator, temporary directory and connected controller. A test first puts
 * files into the simulator's firmware map under its lock, or sets a fault or a responder, and then
 * makes the call. Failed retrievals must leave the target path as it was.
 */
#include <gtest/gtest.h>

#include <random>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "sim/controller.h"
#include "test_support.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;
using lanbox_test::readFile;
using lanbox_test::writeFile;

namespace {

// The size is also the seed, so a given size yields the same bytes on every run and a failure can
// be repeated. A size of 0 gives an empty vector.
std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // Set through a free function rather than through LinkSettings, and done before the
        // controller is constructed.
        SetReplyTimeout(2000);
        LinkSettings s;
        s.commandPort = sim.port();
        s.fallbackPort = lanbox_test::closedPort();
        s.liveness = std::make_shared<lanbox_test::ScriptedLiveness>(0);
        // Kept short because the test without an acknowledgement has to wait this time out.
        s.dataTimeout = std::chrono::milliseconds(300);
        s.disconnectWait = std::chrono::seconds(2);
        // Starts at -1 so that the 0 checked below must have been written by the constructor. If
        // that ASSERT fails, GoogleTest skips the test body, so no test runs on an unconnected
        // controller.
        int32_t error = -1;
        controller = std::make_unique<CController>("127.0.0.1", nullptr, error, s);
        ASSERT_EQ(error, 0);
    }
    // Lists files in the temporary directory whose name contains ".part-", the mark of an
    // unfinished retrieval. Subfolders are not searched.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename().string().find(".part-") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }

    // Members are destroyed in reverse order, so the controller goes first, while the simulator
    // and the directory still exist. Keep the controller declared after both.
    sim::SimController sim;
    lanbox_test::TempDir dir;
    std::unique_ptr<CController> controller;
    int32_t sender = 123;
    std::string reply;
};

} // namespace

TEST_F(FileTransfer, SendsFilesOfEverySize) {
    // Covers an empty file, the sizes one below, at and one above 512, and 1 MiB (1 << 20 =
    // 1048576 bytes).
    for (size_t size : {0u, 1u, 511u, 512u, 513u, 3000u, 1u << 20}) {
        const auto data = randomBytes(size);
        const auto path = dir.path / "prog.prg";
        writeFile(path, data);
        // Filled beforehand so that the next check shows the reply is replaced, not appended to.
        reply = "junk";
        EXPECT_EQ(controller->SendFile("send prog.prg", path, sender, reply), 0) << size;
        EXPECT_EQ(reply, "-->");
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        EXPECT_EQ(sim.firmware().files["prog.prg"], data) << size;
    }
}

TEST_F(FileTransfer, RetrievesFilesOfEverySize) {
    // Here the sizes straddle 1000 instead of 512, again with the empty file and 1 MiB.
    for (size_t size : {0u, 1u, 999u, 1000u, 1001u, 1u << 20}) {
        const auto data = randomBytes(size);
        {
            // The guard has its own block so that the lock is released before RetrieveFile makes
            // the simulator serve the file.
            std::lock_guard<std::mutex> g(sim.firmware().lock);
            sim.firmware().files["cam.cam"] = data;
        }
        const auto path = dir.path / "cam.cam";
        EXPECT_EQ(controller->RetrieveFile("get cam.cam", path, sender, reply), 0) << size;
        EXPECT_EQ(reply, "-->");
        // A transfer of zero bytes must still create the file.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(readFile(path), data) << size;
    }
    EXPECT_TRUE(leftovers().empty());
    // RetrieveFile may return before the simulator has recorded the host's acknowledgement, so
    // poll for it: at most 2000 waits of 10 ms, about 20 seconds, ending at the first value seen.
    for (int i = 0; i < 2000 && !sim.lastHostAck(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.lastHostAck(), std::optional<uint8_t>(6));
}

TEST_F(FileTransfer, MissingHostFileGives367WithoutTraffic) {
    const auto path = dir.path / "missing.prg";
    EXPECT_EQ(controller->SendFile("send missing.prg", path, sender, reply), kErrSendFileOpen);
    EXPECT_EQ(reply, "File " + path.string() + " does not exists\n-->");
    // The host file is looked for before anything goes out, so the simulator has seen no command.
    EXPECT_TRUE(sim.commands().empty());
}

TEST_F(FileTransfer, ErrorReplyToTheFileCommandOpensNoDataConnection) {
    const auto path = dir.path / "nothing.cam";
    EXPECT_EQ(controller->RetrieveFile("get nothing.cam", path, sender, reply), kControllerErrorReply);
    // The controller's own error text reaches the caller unchanged, without the "-->" that ends
    // the locally made messages.
    EXPECT_EQ(reply, "File not found\r\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileTransfer, ReplyWithoutPortGives368And376) {
    // Answers every command with text that holds no port number. Both directions then report the
    // same message but different codes.
    sim.setResponder([](std::string_view) {
        sim::ControllerReply r;
        r.text = "busy\r\n";
        return r;
    });
    const auto path = dir.path / "a.prg";
    writeFile(path, {1, 2, 3});
    EXPECT_EQ(controller->SendFile("send a.prg", path, sender, reply), kErrSendFileNoPort);
    EXPECT_EQ(reply, "Unable to retrieve port from device\n-->");
    const auto target = dir.path / "b.prg";
    EXPECT_EQ(controller->RetrieveFile("get b.prg", target, sender, reply), kErrRetrieveFileNoPort);
    EXPECT_EQ(reply, "Unable to retrieve port from device\n-->");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileTransfer, MissingAcknowledgementGives374AfterTheDataTimeOut) {
    // The data goes out but no acknowledgement comes back, so the call ends through the 300 ms
    // data timeout from SetUp.
    sim.setFaults({.fileNoAck = true});
    const auto path = dir.path / "a.prg";
    writeFile(path, randomBytes(100));
    EXPECT_EQ(controller->SendFile("send a.prg", path, sender, reply), kErrSendFileAck);
    EXPECT_EQ(reply, "Error transmitting file\n-->");
}

TEST_F(FileTransfer, FailedRetrievalLeavesTheHostFileAsItWas) {
    const auto path = dir.path / "keep.cam";
    writeFile(path, {'o', 'l', 'd'});
    {
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        sim.firmware().files["keep.cam"] = randomBytes(5000);
    }
    // Announces 10 bytes more than the 5000 stored, so the data ends before the announced size is
    // reached.
    sim.setFaults({.fileAnnounceExtra = 10});
    EXPECT_EQ(controller->RetrieveFile("get keep.cam", path, sender, reply), kErrRetrieveFileData);
    EXPECT_EQ(reply, "Error recieving file\n-->");
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(leftovers().empty());

    // Second failure on the same controller: the first one must not have made it unusable, and the
    // old content must survive again.
    sim.setFaults({.fileNegativeSize = true});
    EXPECT_EQ(controller->RetrieveFile("get keep.cam", path, sender, reply), kErrRetrieveFileSize);
    EXPECT_EQ(reply, "Error recieving file\n-->");
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(FileTransfer, AnAnnouncedSizeBeyondTheLimitIsRefusedBeforeAnythingIsWritten) {
    // The limit is part of the settings given at construction, so this test needs a second
    // controller beside the fixture's.
    LinkSettings s;
    s.commandPort = sim.port();
    s.fallbackPort = lanbox_test::closedPort();
    s.liveness = std::make_shared<lanbox_test::ScriptedLiveness>(0);
    s.dataTimeout = std::chrono::milliseconds(300);
    s.disconnectWait = std::chrono::seconds(2);
    s.maxFileSize = 1000;
    int32_t error = -1;
    CController small("127.0.0.1", nullptr, error, s);
    ASSERT_EQ(error, 0);
    {
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        // One byte over the limit of 1000 is refused, while exactly 1000 is accepted below: the
        // limit is inclusive.
        sim.firmware().files["big.cam"] = randomBytes(1001);
        sim.firmware().files["fits.cam"] = randomBytes(1000);
    }
    const auto path = dir.path / "big.cam";
    writeFile(path, {'o', 'l', 'd'});
    EXPECT_EQ(small.RetrieveFile("get big.cam", path, sender, reply), kErrRetrieveFileSize);
    EXPECT_EQ(reply, "Error recieving file\n-->");
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(small.RetrieveFile("get fits.cam", dir.path / "fits.cam", sender, reply), 0);
    EXPECT_EQ(readFile(dir.path / "fits.cam").size(), 1000u);
}

TEST_F(FileTransfer, BytesBeyondTheAnnouncedSizeAreNotRead) {
    const auto data = randomBytes(2500);
    {
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        sim.firmware().files["x.cam"] = data;
    }
    // The simulator sends 700 bytes after the announced 2500. The host file must end at 2500
    // bytes, not 3200.
    sim.setFaults({.fileExtraBytes = 700});
    const auto path = dir.path / "x.cam";
    EXPECT_EQ(controller->RetrieveFile("get x.cam", path, sender, reply), 0);
    EXPECT_EQ(readFile(path), data);
}

TEST_F(FileTransfer, UncreatableHostFileGives375) {
    {
        std::lock_guard<std::mutex> g(sim.firmware().lock);
        sim.firmware().files["x.cam"] = {1};
    }
    // The parent folder does not exist, and RetrieveFile is expected to fail rather than create
    // it.
    const auto path = dir.path / "no-such-folder" / "x.cam";
    EXPECT_EQ(controller->RetrieveFile("get x.cam", path, sender, reply), kErrRetrieveFileCreate);
    EXPECT_EQ(reply, "File " + path.string() + " could not be created\n-->");
}
