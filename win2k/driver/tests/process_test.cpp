// The driver process end to end: `vlmc --card sim:NAME` against a simulated card in a
// process of its own (vlmc_test_card), which injects faults on request. Every wait is
// bounded; after each fault the driver must still be alive and serve the next command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/rpc.h"
#include "vlmc/driver.h"
#include "vlmc/vlmcdd.h"

namespace {

using namespace tunedeck;
using namespace tunedeck::vlmc;
using namespace std::chrono_literals;
using vlmc_test::Child;
using vlmc_test::eventually;
namespace fs = std::filesystem;

constexpr const char* kParameters =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\vlmc\\Parameters";

std::string uniqueName(const char* stem) {
    static std::atomic<int> n{0};
    return std::string(stem) + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

struct DriverProcess : ::testing::Test {
    void SetUp() override {
        dir = vlmc_test::tempDir("vlmc-proc");
        sock = (dir / "sock").string();
        config = std::make_shared<registry::Registry>(dir / "registry.ini");
        ASSERT_TRUE(config->setDword(kParameters, "PromptTimeout", 1000));
        name = uniqueName("pt");
        card = startCard(name);
        ASSERT_TRUE(card);
        driver = std::make_unique<Child>(
            std::vector<std::string>{VLMC_EXE, "--foreground", "--socket-dir", sock, "--config",
                                     config->file().string(), "--card", "sim:" + name});
        ASSERT_TRUE(driver->waitFor("vlmc: " + sock + "/card0.sock\n"));
        ASSERT_EQ(client.connect(sock + "/card0.sock"), rpc::Errc::Ok);
    }
    void TearDown() override {
        client.close();
        if (driver) {
            EXPECT_EQ(driver->kill(SIGTERM), 0);
        }
        driver.reset();
        card.reset();
        fs::remove_all(dir);
    }
    static std::unique_ptr<Child> startCard(const std::string& cardName) {
        auto c =
            std::make_unique<Child>(std::vector<std::string>{VLMC_TEST_CARD, "--name", cardName});
        if (!c->waitFor("ready\n")) return nullptr;
        return c;
    }
    rpc::CallResult call(rpc::Client& c, uint32_t code, const std::vector<uint8_t>& input,
                         uint32_t outputLength, int fd = -1) {
        std::vector<rpc::UniqueFd> fds;
        if (fd >= 0) {
            fds.emplace_back(::dup(fd));
        }
        return c.call(code, driver::encodeRequest(outputLength, input.data(), input.size()),
                      std::move(fds), rpc::CallOptions{15s, {}, 5ms});
    }
    struct Timed {
        uint32_t status = 0xFFFFFFFF;
        vlmc_test::Reply reply;
        std::chrono::milliseconds took{};
    };
    Timed command(rpc::Client& c, const std::string& text) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = call(c, IOCTL_VLMC_EXECUTE_COMMAND, vlmc_test::commandRecord(text), 200);
        Timed t;
        t.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
        if (r.ok()) {
            t.status = static_cast<uint32_t>(r.reply.status);
            t.reply = vlmc_test::parseReply(r.reply.payload);
        }
        return t;
    }
    Timed command(const std::string& text) { return command(client, text); }
    // The card serves again: a few tries (a fault may still be draining).
    bool servesAgain(rpc::Client& c) {
        for (int i = 0; i < 4; ++i) {
            const auto t = command(c, "?VER");
            if (t.status == 0 && t.reply.errorCode == 0 && t.reply.text == "VLMC SIM 3.20")
                return true;
        }
        return false;
    }
    bool hangup() {
        driver->signal(SIGHUP);
        return driver->waitFor("vlmc: reloaded\n");
    }

    fs::path dir;
    std::string sock, name;
    std::shared_ptr<registry::Registry> config;
    std::unique_ptr<Child> card, driver;
    rpc::Client client;
};

TEST_F(DriverProcess, CommandsFilesAndTheCardRecordThroughTheDriverProcess) {
    auto t = command("?VER");
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.reply.errorCode, 0u);
    EXPECT_EQ(t.reply.text, "VLMC SIM 3.20");
    auto r = call(client, IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, sizeof(_VLMC_ADAPTER));
    ASSERT_EQ(r.reply.payload.size(), sizeof(_VLMC_ADAPTER));
    _VLMC_ADAPTER a{};
    std::memcpy(&a, r.reply.payload.data(), sizeof a);
    EXPECT_EQ(a.dwBusType, BUS_ISA);
    EXPECT_EQ(a.bActive, 1);
    EXPECT_EQ(a.dwDpramMemorySize, 2048u);
    EXPECT_EQ(a.VlmcVersion, 3);

    // Card files of 0, 690 (one package), 1381 (three) bytes, fetched into descriptors.
    for (int size : {0, 690, 1381}) {
        ASSERT_TRUE(card->tell("file f" + std::to_string(size) + ".prg " + std::to_string(size)));
        const fs::path host = dir / ("got" + std::to_string(size));
        const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        r = call(client, IOCTL_VLMC_GET_FILE,
                 vlmc_test::transferRecord("GETFILE f" + std::to_string(size) + ".prg"), 200, fd);
        ::close(fd);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.reply.status, 0) << size;
        EXPECT_EQ(vlmc_test::parseReply(r.reply.payload).errorCode, 0u) << size;
        std::ifstream in(host, std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        ASSERT_EQ(got.size(), static_cast<size_t>(size));
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13 + 1)) << i;
    }
}

TEST_F(DriverProcess, FaultsFromTheCardEndInBoundedTimeAndTheNextCommandIsServed) {
    struct Case {
        const char* fault;
        const char* undo; // a lasting fault switched off again, or ""
        bool succeeds;    // the command still gets its reply
    };
    for (const Case& k :
         std::vector<Case>{{"crc 1", "", true},
                           {"lose 1", "", true},
                           {"dup 1", "", true},
                           {"nak 1", "nak 0", true}, // texts and prompt still follow
                           {"rep 1", "", false},     // the command is dropped: time-out
                           {"badlen 1 5000", "", true},
                           {"nulln 40", "nulln 0", false},
                           {"silent 1", "silent 0", false},
                           {"stuck 1", "stuck 0", false}}) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(card->tell(k.fault));
        const auto t = command("?VER");
        EXPECT_LT(t.took, 6s);
        if (k.succeeds) {
            EXPECT_EQ(t.status, 0u);
            EXPECT_EQ(t.reply.errorCode, 0u);
            EXPECT_EQ(t.reply.text, "VLMC SIM 3.20");
        } else {
            EXPECT_TRUE(t.status != 0 || t.reply.errorCode != 0 || t.reply.type == 'E');
        }
        if (*k.undo) {
            ASSERT_TRUE(card->tell(k.undo));
        }
        ASSERT_TRUE(card->tell("idle"));
        EXPECT_TRUE(driver->alive());
        EXPECT_TRUE(servesAgain(client));
    }
}

// Two hundred peers that connect to the card's socket and say nothing, past the driver's
// 128 connections: they open no handle of the card, and a real client still opens one and
// is served, call after call.
TEST_F(DriverProcess, SilentPeersDoNotLockARealClientOut) {
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (sock + "/card0.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        silent.push_back(fd);
    }
    for (int k = 0; k < 5; ++k) {
        rpc::Client c;
        ASSERT_EQ(c.connect(sock + "/card0.sock"), rpc::Errc::Ok) << k;
        EXPECT_TRUE(servesAgain(c)) << k;
    }
    EXPECT_TRUE(servesAgain(client));
    for (int fd : silent) ::close(fd);
}

// As many peers as the driver serves connections, each of which says hello, is greeted
// (so holds a handle of the card) and then sits idle: a client that comes to call is let
// in all the same, in the room of the one idle longest, call after call.
TEST_F(DriverProcess, IdleGreetedPeersDoNotLockACallingClientOut) {
    client.close();
    const auto hello = rpc::encodeFrame(rpc::FrameKind::Hello, 0, rpc::kProtocolVersion, 0, {});
    std::vector<int> idle;
    for (int i = 0; i < 128; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (sock + "/card0.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        idle.push_back(fd);
        ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size())) << i;
        // The driver's greeting: the peer is admitted, with a handle of its own.
        timeval tv{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t got[rpc::kLengthSize + rpc::kHeaderSize];
        size_t have = 0;
        while (have < sizeof got) {
            const ssize_t n = ::recv(fd, got + have, sizeof got - have, 0);
            ASSERT_GT(n, 0) << i;
            have += size_t(n);
        }
        rpc::FrameHeader h;
        ASSERT_EQ(rpc::decodeHeader(got, h, rpc::kMaxFrameSize), rpc::DecodeStatus::Ok) << i;
        ASSERT_EQ(h.kind, rpc::FrameKind::Hello) << i;
        ASSERT_EQ(h.status, 0) << i;
    }
    std::vector<std::unique_ptr<rpc::Client>> callers;
    for (int k = 0; k < 5; ++k) {
        callers.push_back(std::make_unique<rpc::Client>());
        ASSERT_EQ(callers.back()->connect(sock + "/card0.sock"), rpc::Errc::Ok) << k;
        EXPECT_TRUE(servesAgain(*callers.back())) << k;
    }
    for (auto& c : callers) EXPECT_TRUE(servesAgain(*c));
    // The first idle peers gave way: the driver hung up on them.
    for (int i = 0; i < 5; ++i) {
        char b;
        EXPECT_EQ(::recv(idle[i], &b, 1, 0), 0) << i;
    }
    EXPECT_TRUE(driver->alive());
    for (int fd : idle) ::close(fd);
}

TEST_F(DriverProcess, OnlySoundCardMessagesReachAParkedEventRequest) {
    ASSERT_EQ(call(client, IOCTL_VLMC_REGISTER, {}, 0).reply.status, 0);
    auto next = [&] {
        return client.callAsync(IOCTL_VLMC_GET_EVENT,
                                driver::encodeRequest(sizeof(_VLMC_EVENT), nullptr, 0));
    };
    auto text = [](rpc::AsyncCall& c) {
        auto res = c.get();
        _VLMC_EVENT e{};
        if (res.ok() && res.reply.status == 0 && res.reply.payload.size() == sizeof e) {
            std::memcpy(&e, res.reply.payload.data(), sizeof e);
        }
        return std::string(e.chMessageType ? std::string(1, e.chMessageType) + ":" : "") +
               std::string(e.Buffer,
                           strnlen(e.Buffer, std::min<size_t>(e.wLength, sizeof e.Buffer)));
    };
    // A message whose length field lies, and one whose check sum is wrong (a resend is asked
    // for: the card's second, sound copy arrives), then a plain one.
    auto first = next();
    ASSERT_TRUE(card->tell("badlen 1 5000"));
    ASSERT_TRUE(card->tell("async D lying"));
    ASSERT_TRUE(card->tell("idle"));
    ASSERT_TRUE(card->tell("async E sound"));
    ASSERT_TRUE(first.wait(30s)); // cross-process: generous for a loaded machine
    EXPECT_EQ(text(first), "E:sound");

    auto second = next();
    ASSERT_TRUE(card->tell("crc 1"));
    ASSERT_TRUE(card->tell("async D checked"));
    ASSERT_TRUE(second.wait(5s));
    EXPECT_EQ(text(second), "D:checked");
    EXPECT_TRUE(servesAgain(client));
}

TEST_F(DriverProcess, ACardProcessThatDiesLeavesTheDriverServingAndComesBackOnHangup) {
    ASSERT_TRUE(card->tell("silent 1"));
    auto pending = client.callAsync(
        IOCTL_VLMC_EXECUTE_COMMAND,
        driver::encodeRequest(200, vlmc_test::commandRecord("?VER").data(), sizeof(_VLMC_COMMAND)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(card->kill(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(pending.wait(5s)); // the prompt time-out of the configuration: 1 s
    auto res = pending.get();
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(vlmc_test::parseReply(res.reply.payload).errorCode, 258u);
    EXPECT_TRUE(driver->alive());

    // A new card process of that name takes over the window the dead one left; a fresh
    // handle (the first open resets the mailbox) is served again.
    client.close();
    card = startCard(name);
    ASSERT_TRUE(card);
    {
        rpc::Client again;
        ASSERT_EQ(again.connect(sock + "/card0.sock"), rpc::Errc::Ok);
        EXPECT_TRUE(servesAgain(again));
    }

    // A card that ends in order takes its window along: on hangup its socket goes, and
    // comes back with the next card process and the next hangup.
    EXPECT_EQ(card->finish(), 0);
    ASSERT_TRUE(hangup());
    EXPECT_FALSE(fs::exists(sock + "/card0.sock"));
    card = startCard(name);
    ASSERT_TRUE(card);
    ASSERT_TRUE(hangup());
    {
        rpc::Client back;
        ASSERT_EQ(back.connect(sock + "/card0.sock"), rpc::Errc::Ok);
        EXPECT_TRUE(servesAgain(back));
    }

    // A card process that ends and starts again between two hangups has a new window: the
    // hangup takes the card away and brings it back on the new one.
    EXPECT_EQ(card->finish(), 0);
    card = startCard(name);
    ASSERT_TRUE(card);
    ASSERT_TRUE(hangup());
    rpc::Client renewed;
    ASSERT_EQ(renewed.connect(sock + "/card0.sock"), rpc::Errc::Ok);
    EXPECT_TRUE(servesAgain(renewed));
}

TEST_F(DriverProcess, CardsOfTheConfigurationComeAndGoOnHangup) {
    const std::string other = uniqueName("po");
    auto second = startCard(other);
    ASSERT_TRUE(second);
    const std::string key = std::string(kernel::kCardsKey) + "\\" + other;
    ASSERT_TRUE(config->setDword(key, "BusType", BUS_ISA));
    ASSERT_TRUE(config->setDword(key, "MemoryBase", 0xD0000));
    ASSERT_TRUE(config->setDword(key, "MemoryLength", 2048));
    ASSERT_TRUE(config->setDword(key, "Irq", 7));
    ASSERT_TRUE(config->setString(key, "Window", "shm:" + other));
    ASSERT_TRUE(config->setString(key, "Interrupt", "doorbell"));
    ASSERT_TRUE(hangup());
    ASSERT_TRUE(fs::exists(sock + "/card1.sock"));
    {
        rpc::Client c;
        ASSERT_EQ(c.connect(sock + "/card1.sock"), rpc::Errc::Ok);
        EXPECT_TRUE(servesAgain(c));
        auto r = call(c, IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, sizeof(_VLMC_ADAPTER));
        ASSERT_EQ(r.reply.payload.size(), sizeof(_VLMC_ADAPTER));
        _VLMC_ADAPTER a{};
        std::memcpy(&a, r.reply.payload.data(), sizeof a);
        EXPECT_EQ(a.dwDpramMemoryBase, 0xD0000u);
        EXPECT_EQ(a.dwIRQ, 7u);
        // The NT 4 control device counts both cards.
        rpc::Client control;
        ASSERT_EQ(control.connect(sock + "/VLMC.sock"), rpc::Errc::Ok);
        r = call(control, IOCTL_VLMC_GET_ADAPTER_COUNT, {}, 8);
        EXPECT_EQ(r.reply.payload, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
    }
    ASSERT_TRUE(config->deleteKey(key));
    ASSERT_TRUE(hangup());
    EXPECT_FALSE(fs::exists(sock + "/card1.sock"));
    EXPECT_TRUE(fs::exists(sock + "/card0.sock"));
    EXPECT_TRUE(servesAgain(client));
}

#ifdef TUNEDECK_SIM_EXE
// The card of the simulator tool, with the controller's command set over its axes.
TEST(SimulatorTool, TheDriverServesTheToolsCard) {
    const auto dir = vlmc_test::tempDir("vlmc-tool");
    const std::string name = uniqueName("tool");
    {
        Child card({TUNEDECK_SIM_EXE, "card", "--name", name});
        ASSERT_TRUE(card.waitFor("sim:" + name + "\n"));
        Child drv({VLMC_EXE, "--foreground", "--socket-dir", (dir / "sock").string(), "--config",
                   (dir / "registry.ini").string(), "--card", "sim:" + name});
        ASSERT_TRUE(drv.waitFor("/card0.sock\n"));
        rpc::Client c;
        ASSERT_EQ(c.connect((dir / "sock" / "card0.sock").string()), rpc::Errc::Ok);
        const auto rec = vlmc_test::commandRecord("?VER");
        auto r =
            c.call(IOCTL_VLMC_EXECUTE_COMMAND, driver::encodeRequest(200, rec.data(), rec.size()),
                   {}, rpc::CallOptions{10s, {}, 5ms});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.reply.status, 0);
        const auto reply = vlmc_test::parseReply(r.reply.payload);
        EXPECT_EQ(reply.errorCode, 0u);
        EXPECT_EQ(reply.type, 'D');
        EXPECT_FALSE(reply.text.empty());
        c.close();
        EXPECT_EQ(drv.kill(SIGTERM), 0);
        EXPECT_EQ(card.kill(SIGTERM), 0);
    }
    fs::remove_all(dir);
}
#endif

} // namespace
