// The device API's card road against the driver process: a `vlmc` started by the test
// serves a simulated card, and is killed and started again under the program's feet.
#include "api_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "vlmc32/device.h"
#include "vlmc_testkit/driver_process.h"

extern char** environ;

using namespace vqtest;
using namespace std::chrono_literals;

namespace {

// The driver process with its sockets in a folder of the test's home.
class Driver : public tunedeck::vlmc::test::DriverProcess {
public:
    explicit Driver(const fs::path& dir) : DriverProcess(VLMC_EXE, dir) {}
};

} // namespace

class CardProcess : public ::testing::Test {
protected:
    void SetUp() override {
        boxes = std::make_shared<tunedeck::dialogs::ScriptedProvider>();
        scoped = std::make_unique<tunedeck::dialogs::ScopedProvider>(boxes);
        driver = std::make_unique<Driver>(home.dir());
        ASSERT_TRUE(driver->start());
        tunedeck::vlmc32::setDeviceProvider(nullptr);  // the driver's sockets
        tunedeck::vqapi::setCardLibrary(nullptr);
        ASSERT_EQ(VQInitialize(), 0u);
    }
    void TearDown() override {
        VQTerminate();
        driver.reset();
        scoped.reset();
    }
    uint32_t version(std::string& text) {
        char reply[101] = {};
        const uint32_t r = VQExecuteCmdResponse(mc, "?VER", reply, 100);
        text = reply;
        return r;
    }

    TempHome home;
    std::shared_ptr<tunedeck::dialogs::ScriptedProvider> boxes;
    std::unique_ptr<tunedeck::dialogs::ScopedProvider> scoped;
    std::unique_ptr<Driver> driver;
    VQHANDLE mc = 0;
};

// The driver killed and started again: the next call reaches the card, with neither a
// VQResetProtocol nor a new VQInitialize; while it is away calls fail at once.
TEST_F(CardProcess, ARestartedDriverIsReachedAgainWithoutAnyRecoveryCall) {
    mc = VQCreateController(VQ_PRODUCT_CONTROLLER, "MC", VQ_COMM_CARD, 1, "");
    ASSERT_NE(mc, 0u);
    std::string text;
    ASSERT_EQ(version(text), 0u);
    EXPECT_EQ(text, "VLMC SIM 3.20");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        driver->kill();
        const auto away = std::chrono::steady_clock::now();
        EXPECT_NE(version(text), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - away, 3s);
        ASSERT_TRUE(driver->start());
        const auto back = std::chrono::steady_clock::now();
        EXPECT_EQ(version(text), 0u);
        EXPECT_EQ(text, "VLMC SIM 3.20");
        std::printf("first call after the driver was back: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - back).count()));
    }
    // The recovery call itself works too once the driver is back.
    driver->kill();
    ASSERT_TRUE(driver->start());
    EXPECT_EQ(VQResetProtocol(mc), 0u);
    EXPECT_EQ(version(text), 0u);
}
