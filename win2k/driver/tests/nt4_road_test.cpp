// The card library's NT 4 build against the driver: it opens the control device, asks it for
// the card count and the driver's version, then opens the cards by their fixed names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "helpers.h"
#include "vlmc/driver.h"
#include "vlmc/local_sim_card.h"

#ifdef VLMC32NT4_LIB
namespace {

using namespace tunedeck;
namespace fs = std::filesystem;

#pragma pack(push, 1)
// Loads the NT 4 build of the card library into the test process and calls it through function
// pointers, against a driver in the same process that serves two simulated cards. The two sides
// meet through the socket directory, whose path goes into TUNEDECK_VLMC_DIR before the library is
// loaded. The packed record and the function types restate the library's C interface by hand, so
// they have to change along with it. Control runs from open through the card and version queries
// to one command per card, then close.
struct VersionInfo {
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t MinorSubVersion;
    // Packing of 1 puts this at offset 12 and the stamp at 13, 53 bytes in all; default alignment
    // would pad the record to 56.
    char BuildType;
    char BuildTimeStamp[40];
};
#pragma pack(pop)

using OpenFn = int (*)(intptr_t* control, int* err, int* count);
using CloseFn = int (*)(intptr_t control, int* err);
using VersionFn = int (*)(int* err, VersionInfo* version);
using ExecuteFn = int (*)(int card, int* err, uint32_t flags, uint32_t timeout, const char* command,
                          char* reply, int* replySize);
using ActiveFn = int (*)(int card);

TEST(Nt4Road, TheNt4LibraryFindsTheCardsThroughTheControlDevice) {
    const fs::path dir = vlmc_test::tempDir("vlmc-nt4");
    const std::string sock = (dir / "sock").string();
    ::setenv("TUNEDECK_VLMC_DIR", sock.c_str(), 1);
    {
        vlmc::driver::Options o;
        o.cards = {{vlmc::driver::CardSpec::Kind::SimLocal, "N0", "", 0},
                   {vlmc::driver::CardSpec::Kind::SimLocal, "N1", "", 0}};
        o.localCards = vlmc::driver::simulatedLocalCards();
        o.socketDir = sock;
        o.configFile = (dir / "registry.ini").string();
        o.log = [](const std::string&) {};
        vlmc::driver::Driver drv(o);
        std::string error;
        ASSERT_TRUE(drv.start(&error)) << error;

        void* lib = ::dlopen(VLMC32NT4_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        auto open = reinterpret_cast<OpenFn>(::dlsym(lib, "VqiVlmcOpen"));
        auto close = reinterpret_cast<CloseFn>(::dlsym(lib, "VqiVlmcClose"));
        auto version = reinterpret_cast<VersionFn>(::dlsym(lib, "VqiVlmcGetVersion"));
        auto execute = reinterpret_cast<ExecuteFn>(::dlsym(lib, "VqiVlmcExecuteCmd"));
        auto active = reinterpret_cast<ActiveFn>(::dlsym(lib, "VqiVlmcIsAdapterActive"));
        ASSERT_TRUE(open && close && version && execute && active);

        intptr_t control = -1;
        int err = -1, count = -1;
        ASSERT_EQ(open(&control, &err, &count), 1);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(count, 2);
        // The library numbers cards from 1, so 1 and 2 are N0 and N1, and 3 lies past the end.
        EXPECT_EQ(active(1), 1);
        EXPECT_EQ(active(2), 1);
        EXPECT_EQ(active(3), 0);

        VersionInfo v{};
        ASSERT_EQ(version(&err, &v), 1);
        EXPECT_EQ(v.MajorVersion, 5u);
        EXPECT_EQ(v.MinorSubVersion, 1u);
        EXPECT_EQ(v.BuildType, 'C');

        for (int card : {1, 2}) {
            char reply[100] = {};
            // Set afresh for each card: the call takes the capacity by pointer and could change
            // it.
            int size = sizeof reply;
            EXPECT_EQ(execute(card, &err, 0, 0, "?VER", reply, &size), 1) << card;
            EXPECT_EQ(err, 0);
            EXPECT_STREQ(reply, "VLMC SIM 3.20");
        }
        EXPECT_EQ(close(control, &err), 1);
        EXPECT_EQ(err, 0);
        // Polled, since the driver may notice the closed connections only after close has
        // returned. These indexes count from 0, unlike the library's.
        EXPECT_TRUE(vlmc_test::eventually(
            [&] { return drv.openHandles(0) == 0 && drv.openHandles(1) == 0; }));
        ::dlclose(lib);
    }
    ::unsetenv("TUNEDECK_VLMC_DIR");
    fs::remove_all(dir);
}

} // namespace
#endif
