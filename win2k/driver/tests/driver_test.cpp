/*
 * Checks the card driver at three levels. The plain functions come first: card names, the
 * interrupt probe, the socket folder and the request encoding are called directly. The Running
 * fixture then starts a Driver inside the test process on a temporary folder, and its tests
 * connect rpc clients to the sockets there; a request body travels as an output length plus a
 * record, and the reply brings a status and a payload. The Process tests spawn the driver program
 * itself and judge it by its exit status and what it writes to standard error. Clients and driver
 * run concurrently, so effects such as a closed handle are polled for with a time limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rpc.h"
#include "vlmc/driver.h"
#include "vlmc/local_sim_card.h"
#include "vlmc/vlmcdd.h"

namespace {

using namespace tunedeck;
using namespace tunedeck::vlmc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls f every 2 ms until it gives true or the limit has passed. f may run many times, so it must
// bear being called again after a false result.
template <typename F> bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and f runs at least once even with a limit of zero.
    return f();
}

// Table test of the card names the driver accepts. For a uio card the name is the last part of the
// device path and the map is the digit after the second colon, or 0 without one: "uio:/dev/uio3:1"
// gives name "uio3", device "/dev/uio3" and map 1.
TEST(CardSpec, SimulatedCardsByNameAndUioDevicesByPath) {
    using K = driver::CardSpec::Kind;
    // In rows with ok false the fields after it are fillers, since a refused text yields no spec
    // to compare them with.
    struct Case {
        const char* text;
        bool ok;
        K kind;
        const char* name;
        const char* device;
        unsigned map;
    };
    for (const Case& k :
         std::vector<Case>{{"sim:A", true, K::Sim, "A", "", 0},
                           {"sim:card_2-x", true, K::Sim, "card_2-x", "", 0},
                           {"simlocal:B", true, K::SimLocal, "B", "", 0},
                           {"uio:/dev/uio0", true, K::Uio, "uio0", "/dev/uio0", 0},
                           {"uio:/dev/uio3:1", true, K::Uio, "uio3", "/dev/uio3", 1},
                           {"sim:", false, K::Sim, "", "", 0},
                           {"sim:card 2", false, K::Sim, "", "", 0},
                           {"sim:../x", false, K::Sim, "", "", 0},
                           {"simlocal:", false, K::Sim, "", "", 0},
                           {"uio:dev/uio0", false, K::Sim, "", "", 0},
                           {"uio:/", false, K::Sim, "", "", 0},
                           {"uio:/dev/uio0:123", false, K::Sim, "", "", 0},
                           {"/dev/uio0", false, K::Sim, "", "", 0},
                           {"", false, K::Sim, "", "", 0}}) {
        std::string error;
        auto s = driver::parseCardSpec(k.text, error);
        EXPECT_EQ(s.has_value(), k.ok) << k.text;
        if (s) {
            EXPECT_EQ(s->kind, k.kind) << k.text;
            EXPECT_EQ(s->name, k.name) << k.text;
            EXPECT_EQ(s->device, k.device) << k.text;
            EXPECT_EQ(s->map, k.map) << k.text;
        } else {
            // rfind with position 0 can match only at the start, so this is a "begins with" check.
            // The error must open by quoting the refused text; what follows it is left open.
            EXPECT_EQ(error.rfind(std::string("unknown card \"") + k.text + "\"", 0), 0u) << error;
        }
    }
}

TEST(UioProbe, OnlyADeviceThatWaitsForAnInterruptHasOne) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vlmc-uio-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    // A descriptor that would block (no interrupt yet) has one; a plain file, an empty one,
    // /dev/null and a missing device have none and are polled.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Eight bytes, so a read of this file returns at once with data, unlike the FIFO, where
    // nothing is ever written.
    std::ofstream(dir + "/plain") << "12345678";
    std::ofstream(dir + "/empty");
    EXPECT_TRUE(driver::uioHasInterrupt(dir + "/fifo"));
    EXPECT_FALSE(driver::uioHasInterrupt(dir + "/plain"));
    EXPECT_FALSE(driver::uioHasInterrupt(dir + "/empty"));
    EXPECT_FALSE(driver::uioHasInterrupt("/dev/null"));
    EXPECT_FALSE(driver::uioHasInterrupt(dir + "/missing"));
    // The probe never writes into what it looks at.
    std::ifstream in(dir + "/plain");
    // The text has no white space, so one extraction takes it whole. A probe that wrote even a few
    // bytes at the start would change it.
    std::string text;
    in >> text;
    EXPECT_EQ(text, "12345678");
    fs::remove_all(dir);
}

// Takes the sources away one at a time, strongest first, so each expectation shows what the next
// one gives. The environment belongs to the whole process, so other code running at the same time
// would see these changes.
TEST(SocketDir, EnvironmentThenRuntimeFolderThenTmp) {
    const char* keepX = std::getenv("XDG_RUNTIME_DIR");
    // Copied now, because the setenv calls below may overwrite or free the text getenv points at.
    // Afterwards keepX serves only to tell whether the variable was set at all.
    const std::string savedX = keepX ? keepX : "";
    ::setenv("TUNEDECK_VLMC_DIR", "/x/own", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(driver::defaultSocketDir(), "/x/own");
    ::unsetenv("TUNEDECK_VLMC_DIR");
    EXPECT_EQ(driver::defaultSocketDir(), "/run/user/7/tunedeck/vlmc");
    ::unsetenv("XDG_RUNTIME_DIR");
    // With neither variable set the user id goes into the folder name, which keeps users who share
    // /tmp apart: user 1000 gets /tmp/tunedeck-1000/vlmc.
    EXPECT_EQ(driver::defaultSocketDir(), "/tmp/tunedeck-" + std::to_string(::getuid()) + "/vlmc");
    if (keepX) ::setenv("XDG_RUNTIME_DIR", savedX.c_str(), 1);
}

TEST(RequestBody, OutputLengthLittleEndianThenTheRecord) {
    // The four bytes of the length all differ, so a wrong byte order cannot go unnoticed.
    const uint8_t rec[] = {0xAA, 0xBB};
    EXPECT_EQ(driver::encodeRequest(0x01020304, rec, 2),
              (std::vector<uint8_t>{4, 3, 2, 1, 0xAA, 0xBB}));
    // A request without a record is still four bytes long: a null record is accepted with length
    // 0, and the length prefix is always there.
    EXPECT_EQ(driver::encodeRequest(0, nullptr, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A fresh driver for each test, with one simulated card "A" and its sockets and configuration file
// under a temporary folder of its own. As it runs in this process, tests can ask it for socket
// paths and open handles while also using it as a client would.
struct Running : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/vlmc-drv-XXXXXX";
        root = ::mkdtemp(tmpl);
        driver::Options o;
        o.cards = {{driver::CardSpec::Kind::SimLocal, "A", "", 0}};
        o.localCards = driver::simulatedLocalCards();
        o.socketDir = root + "/sock";
        o.configFile = root + "/registry.ini";
        o.log = [](const std::string&) {};
        drv = std::make_unique<driver::Driver>(o);
        std::string error;
        // A fatal failure here makes googletest skip the test body but still run TearDown, so the
        // folder is removed either way.
        ASSERT_TRUE(drv->start(&error)) << error;
    }
    void TearDown() override {
        // The driver goes first: its sockets and configuration file lie in the folder that is
        // deleted next. One test has already called stop() by then, so destroying a stopped driver
        // has to work too.
        drv.reset();
        fs::remove_all(root);
    }
    // Sends a request without file descriptors. The test that needs some calls c.call itself with
    // the same options.
    rpc::CallResult call(rpc::Client& c, uint32_t code, std::vector<uint8_t> body) {
        return c.call(code, body, {}, rpc::CallOptions{5s, {}, 5ms});
    }
    // Builds the body of a command request. Two output sizes are involved: outputLength goes in
    // front of the record as the size of the caller's buffer, while OutputSize is a field inside
    // it. The text must fit CommandString with its NUL, as strcpy does not check.
    static std::vector<uint8_t> command(const char* text, uint32_t outputLength = 200) {
        _VLMC_COMMAND c{};
        c.OutputSize = 100;
        std::strcpy(c.CommandString, text);
        // The size includes the NUL: "?VER" gives 5. The record itself is sent at its full fixed
        // size, with zeros after the text.
        c.CommandSize = static_cast<uint32_t>(std::strlen(text) + 1);
        return driver::encodeRequest(outputLength, reinterpret_cast<const uint8_t*>(&c), sizeof c);
    }
    std::string root;
    std::unique_ptr<driver::Driver> drv;
};

TEST_F(Running, TheSocketFolderIsPrivateAndEachCardHasItsSocket) {
    struct stat st {};
    ASSERT_EQ(::stat((root + "/sock").c_str(), &st), 0);
    // Compared exactly: the owner has full access and group and others have none, whatever the
    // umask of the test run.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(drv->socketPath(0), root + "/sock/card0.sock");
    // lstat looks at the entry itself and not at what a link leads to, so S_ISSOCK holds only if
    // the path is the socket. For the two fixed names below only their existence is checked.
    ASSERT_EQ(::lstat(drv->socketPath(0).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The fixed names of the NT 4 road: its control device and the card under its own name.
    ASSERT_EQ(::lstat((root + "/sock/VLMC.sock").c_str(), &st), 0);
    ASSERT_EQ(::lstat((root + "/sock/VLMC0.sock").c_str(), &st), 0);
    // Stopping must take the names away again. The check comes before TearDown, which would remove
    // the folder and hide a leftover.
    drv->stop();
    EXPECT_FALSE(fs::exists(root + "/sock/card0.sock"));
    EXPECT_FALSE(fs::exists(root + "/sock/VLMC0.sock"));
    EXPECT_FALSE(fs::exists(root + "/sock/VLMC.sock"));
}

TEST_F(Running, TheControlDeviceCountsTheCardsAndGivesTheVersion) {
    rpc::Client c;
    ASSERT_EQ(c.connect(root + "/sock/VLMC.sock"), rpc::Errc::Ok);
    auto r = call(c, IOCTL_VLMC_GET_ADAPTER_COUNT, driver::encodeRequest(8, nullptr, 0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 0);
    // Eight bytes are returned for one card: the count 1 in the first byte, then zeros. A buffer
    // of 7 is one byte short and is refused instead of being filled in part.
    EXPECT_EQ(r.reply.payload, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(static_cast<uint32_t>(
                  call(c, IOCTL_VLMC_GET_ADAPTER_COUNT, driver::encodeRequest(7, nullptr, 0))
                      .reply.status),
              STATUS_BUFFER_TOO_SMALL);
    // 65 bytes is exactly enough for the version record and 64, tried below, is one too few, which
    // pins the size of the packed structure.
    r = call(c, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(65, nullptr, 0));
    ASSERT_EQ(r.reply.payload.size(), sizeof(_VLMC_VERSION));
    _VLMC_VERSION v{};
    // Copied into a local because the payload is a plain byte vector and a record read from it
    // need not be aligned.
    std::memcpy(&v, r.reply.payload.data(), sizeof v);
    EXPECT_EQ(v.MajorVersion, 5u);
    EXPECT_EQ(v.MinorVersion, 0u);
    EXPECT_EQ(v.MinorSubVersion, 1u);
    EXPECT_EQ(v.BuildType, 'C');
    EXPECT_EQ(std::strlen(v.BuildTimeStamp), 20u);
    EXPECT_EQ(
        static_cast<uint32_t>(
            call(c, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(64, nullptr, 0)).reply.status),
        STATUS_BUFFER_TOO_SMALL);
    // Card requests are not the control device's.
    EXPECT_EQ(
        static_cast<uint32_t>(call(c, IOCTL_VLMC_EXECUTE_COMMAND, command("?VER")).reply.status),
        STATUS_INVALID_DEVICE_REQUEST);

    // The card under its NT 4 name is the same device: the same card answers, and the
    // adapter configuration request of that driver is not this driver's.
    rpc::Client card;
    // A second client beside c: the control device and the card are reached through different
    // sockets at the same time.
    ASSERT_EQ(card.connect(root + "/sock/VLMC0.sock"), rpc::Errc::Ok);
    r = call(card, IOCTL_VLMC_EXECUTE_COMMAND, command("?VER"));
    ASSERT_EQ(r.reply.status, 0);
    EXPECT_STREQ(
        reinterpret_cast<const char*>(r.reply.payload.data() + offsetof(_VLMC_REPLY, OutputString)),
        "VLMC SIM 3.20");
    std::vector<uint8_t> rec(30, 0);
    EXPECT_EQ(static_cast<uint32_t>(call(card, IOCTL_VLMC_SET_ADAPTER_CONFIG,
                                         driver::encodeRequest(0, rec.data(), rec.size()))
                                        .reply.status),
              STATUS_INVALID_DEVICE_REQUEST);
    // An output length no reply can use is refused before anything is allocated for it.
    EXPECT_EQ(static_cast<uint32_t>(
                  call(card, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(0xFFFFFFF0u, nullptr, 0))
                      .reply.status),
              STATUS_INSUFFICIENT_RESOURCES);
}

// A code the driver does not know, inside the range of its own codes or far from it, is
// answered STATUS_INVALID_DEVICE_REQUEST by the card (under both of its names) and by the
// control device, with the handle still served afterwards.
TEST_F(Running, EveryUnknownCodeIsAnInvalidDeviceRequest) {
    const uint32_t unknown[] = {0x220860, 0x2208FC, 0x220864, 0x220801, 0x220900,
                                0x00000000, 0x00220000, 0x7FFFFFFC, 0xFFFFFFFF};
    // The same codes go to the card by both names and to the control device; SCOPED_TRACE adds the
    // socket name to a failure message.
    for (const char* name : {"card0.sock", "VLMC0.sock", "VLMC.sock"}) {
        SCOPED_TRACE(name);
        rpc::Client c;
        ASSERT_EQ(c.connect(root + "/sock/" + name), rpc::Errc::Ok);
        for (uint32_t code : unknown) {
            const auto r = call(c, code, driver::encodeRequest(64, nullptr, 0));
            // ok() tells that the call came back with a reply, and reply.status is the driver's
            // verdict in it. A refused request is thus a successful call with an error status.
            ASSERT_TRUE(r.ok()) << std::hex << code;
            EXPECT_EQ(static_cast<uint32_t>(r.reply.status), STATUS_INVALID_DEVICE_REQUEST)
                << std::hex << code;
            // 64 bytes of output were offered, yet a refusal must carry none.
            EXPECT_TRUE(r.reply.payload.empty()) << std::hex << code;
        }
        // Sent over the same connection as the refused codes, so it fails if one of them made the
        // driver drop the handle.
        const auto v = call(c, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(65, nullptr, 0));
        EXPECT_EQ(v.reply.status, 0);
        EXPECT_EQ(v.reply.payload.size(), sizeof(_VLMC_VERSION));
    }
}

TEST_F(Running, RequestsAreIoControlsAndRepliesTheirStatusAndOutput) {
    rpc::Client c;
    ASSERT_EQ(c.connect(drv->socketPath(0)), rpc::Errc::Ok);
    // The driver counts the handle in its own time, possibly after connect has returned here,
    // hence the wait instead of a plain comparison.
    ASSERT_TRUE(eventually([&] { return drv->openHandles(0) == 1; }));

    auto r =
        call(c, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(sizeof(_VLMC_VERSION), nullptr, 0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 0);
    EXPECT_EQ(r.reply.payload.size(), sizeof(_VLMC_VERSION));
    // An output buffer too small, a body without its length, two descriptors, an unknown code.
    r = call(c, IOCTL_VLMC_GET_VERSION, driver::encodeRequest(2, nullptr, 0));
    EXPECT_EQ(static_cast<uint32_t>(r.reply.status), STATUS_BUFFER_TOO_SMALL);
    // Two bytes cannot hold the four-byte output length that opens a body, so there is nothing to
    // read as a request.
    r = call(c, IOCTL_VLMC_GET_VERSION, {1, 0});
    EXPECT_EQ(static_cast<uint32_t>(r.reply.status), STATUS_INVALID_PARAMETER);
    // Each UniqueFd gets its own duplicate to close, which leaves the test's standard input open.
    // The command sent along is a valid one, so the refusal can only come from the descriptors.
    std::vector<rpc::UniqueFd> two;
    two.emplace_back(::dup(0));
    two.emplace_back(::dup(0));
    const auto body = command("?VER");
    r = c.call(IOCTL_VLMC_EXECUTE_COMMAND, body, std::move(two), rpc::CallOptions{5s, {}, 5ms});
    EXPECT_EQ(static_cast<uint32_t>(r.reply.status), STATUS_INVALID_PARAMETER);
    r = call(c, 0x220900, driver::encodeRequest(0, nullptr, 0));
    EXPECT_EQ(static_cast<uint32_t>(r.reply.status), STATUS_INVALID_DEVICE_REQUEST);

    // After four refusals on this connection an ordinary command must still succeed.
    r = call(c, IOCTL_VLMC_EXECUTE_COMMAND, command("?VER"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply.status, 0);
    // Makes sure at least one byte of text is there before the payload is read as a string.
    ASSERT_GT(r.reply.payload.size(), offsetof(_VLMC_REPLY, OutputString));
    EXPECT_STREQ(
        reinterpret_cast<const char*>(r.reply.payload.data() + offsetof(_VLMC_REPLY, OutputString)),
        "VLMC SIM 3.20");
    c.close();
    EXPECT_TRUE(eventually([&] { return drv->openHandles(0) == 0; }));
}

TEST_F(Running, AParkedEventRequestEndsByCancelOrByTheHandlesClose) {
    rpc::Client c;
    ASSERT_EQ(c.connect(drv->socketPath(0)), rpc::Errc::Ok);
    // The handle registers before it asks for events, and the requests below use this same
    // connection.
    ASSERT_EQ(call(c, IOCTL_VLMC_REGISTER, driver::encodeRequest(0, nullptr, 0)).reply.status, 0);
    const auto getEvent = driver::encodeRequest(sizeof(_VLMC_EVENT), nullptr, 0);
    auto parked = c.callAsync(IOCTL_VLMC_GET_EVENT, getEvent);
    // Still unanswered after 100 ms: with no event to report the request stays parked instead of
    // failing at once.
    EXPECT_FALSE(parked.wait(100ms));
    parked.cancel();
    // A cancelled call ends with an error of the client, so error is checked here and not a driver
    // status.
    EXPECT_EQ(parked.get().error, rpc::Errc::Cancelled);
    // The handle still works, and a new request parks again: an asynchronous card message
    // completes it.
    auto next = c.callAsync(IOCTL_VLMC_GET_EVENT, getEvent);
    EXPECT_FALSE(next.wait(50ms));
    // Sent while the event request is still parked on the same connection, so a waiting request
    // must not block the ones after it. The command makes the simulated card send a message of
    // type D with the text "hello".
    ASSERT_EQ(call(c, IOCTL_VLMC_EXECUTE_COMMAND, command("SIMASYNC D hello")).reply.status, 0);
    ASSERT_TRUE(next.wait(3s));
    auto ev = next.get();
    ASSERT_EQ(ev.reply.status, 0);
    ASSERT_EQ(ev.reply.payload.size(), sizeof(_VLMC_EVENT));
    _VLMC_EVENT e{};
    std::memcpy(&e, ev.reply.payload.data(), sizeof e);
    EXPECT_EQ(e.chMessageType, 'D');
    EXPECT_STREQ(e.Buffer, "hello");
    // The length counts the NUL: five letters and one more.
    EXPECT_EQ(e.wLength, 6u);

    // A client that goes away with a request parked: the handle is closed.
    auto last = c.callAsync(IOCTL_VLMC_GET_EVENT, getEvent);
    EXPECT_FALSE(last.wait(50ms));
    // Closes with the request still waiting. If the driver held on to it, the handle would never
    // be given up and the count would stay at 1.
    c.close();
    EXPECT_TRUE(eventually([&] { return drv->openHandles(0) == 0; }));
}

// Runs the program with a card name holding a space, an unknown kind of card and an unknown
// option. Each must end it by itself with exit status 2.
TEST(Process, BadArgumentsAreRefused) {
    for (std::vector<std::string> args : {std::vector<std::string>{VLMC_EXE, "--card", "sim:a b"},
                                          std::vector<std::string>{VLMC_EXE, "--card", "pci:0"},
                                          std::vector<std::string>{VLMC_EXE, "--bogus"}}) {
        // posix_spawn wants writable, null-terminated pointers. They point into the strings of
        // args, which must not change or go away before the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, VLMC_EXE, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        // WNOHANG keeps the wait bounded: a program that wrongly took the arguments and kept
        // running would fail the test instead of hanging it.
        ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args.back();
    }
}

} // namespace

namespace {

// The driver program runs no simulated card of its own: a simulated card is another
// process's (tunedeck-sim card), and the driver says so.
TEST(Process, TheDriverProgramRunsNoSimulatedCardOfItsOwn) {
    char tmpl[] = "/tmp/vlmc-nolocal-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string errFile = root + "/err";
    // Apart from the card these are workable arguments, with sockets and configuration in the
    // test's own folder, so the failure comes from the card.
    std::vector<std::string> args{VLMC_EXE, "--foreground", "--socket-dir", root + "/sock", "--config",
                                  root + "/registry.ini", "--card", "simlocal:A"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard error goes to a file, which needs no reader while it runs. The file is
    // read only after waitpid has reported the end, when the text is complete.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VLMC_EXE, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(errFile);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The message must name the command to use instead, with the card's name filled in:
    // "simlocal:A" gives "--name A".
    EXPECT_NE(err.find("tunedeck-sim card --name A"), std::string::npos) << err;
    std::error_code ec;
    // With an error code given, a failed removal does not throw and so cannot fail the test.
    std::filesystem::remove_all(root, ec);
}

} // namespace
