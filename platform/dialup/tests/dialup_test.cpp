// The phone book, the record-size query, dialing on the simulated backend (its states, a
// chosen failure), connections that outlive the dialer, hanging up, the error texts, and the
// system backend without the right to make network interfaces.
#include "platform/dialup.h"

#include "platform/profile.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tunedeck::dialup {
namespace {

// Exercises the phone book, dialing and hang-up against a throwaway home folder. Before each test
// the fixture points TUNEDECK_HOME at a new temporary folder and selects the simulated backend;
// afterwards it unsets the variable and deletes the folder. Tests steer the code through
// setting(), which writes under the same registry key, so a setting must be in place before the
// call it is meant to affect. Entry records come from record(), which stores the size in the first
// four bytes, lowest byte first.
class Dialup : public ::testing::Test {
protected:
    std::filesystem::path home;
    void SetUp() override {
        // mkdtemp() replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/tunedeck-dialup-XXXXXX";
        home = ::mkdtemp(tmpl);
        ::setenv("TUNEDECK_HOME", home.c_str(), 1);
        registry::Registry().setString(kSettingsKey, "Backend", "simulated");
    }
    void TearDown() override {
        ::unsetenv("TUNEDECK_HOME");
        // With an error code, a failed clean-up does not throw out of TearDown().
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    void setting(const char* name, const std::string& value) { registry::Registry().setString(kSettingsKey, name, value); }
    static std::vector<uint8_t> record(uint32_t size, uint8_t fill) {
        std::vector<uint8_t> r(size, fill);
        for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        return r;
    }
};

TEST_F(Dialup, RecordSizeQueryAndEntries) {
    // The case without a setting must come first, because values written by later rounds stay in
    // place. An unset size and the unsupported 1000 both give 1768.
    for (auto [set, want] : {std::pair{"", 1768u}, {"1672", 1672u}, {"1796", 1796u}, {"2088", 2088u}, {"1000", 1768u}}) {
        if (*set) setting("Record Size", set);
        uint32_t size = 0;
        // A null buffer with size 0 is the size query: the call reports a too-small buffer and
        // fills in the size needed.
        EXPECT_EQ(getEntryProperties("", "", nullptr, size), kBufferTooSmall);
        EXPECT_EQ(size, want) << set;
    }
    setting("Record Size", "1768");
    const std::string book = (home / "my.pbk").string();
    auto r = record(1768, 0xC0);
    EXPECT_EQ(setEntryProperties(book, "Link", r.data(), 1768), 0u);
    EXPECT_EQ(setEntryProperties(book, "Other", r.data(), 1672), kInvalidSize) << "not the platform's size";
    // Resizing pads the buffer to the size passed in, while its first four bytes still say 1672,
    // so only the embedded size is wrong.
    auto wrong = record(1672, 0);
    wrong.resize(1768);
    EXPECT_EQ(setEntryProperties(book, "Other", wrong.data(), 1768), kInvalidSize) << "dwSize disagrees";
    // The record as upper-case hex, two digits a byte, in the entry's section.
    const std::string hex = profile::readString(book, "Link", "Record");
    ASSERT_EQ(hex.size(), 2u * 1768);
    // 1768 is 0x06E8, stored as E8 06 00 00; the fill bytes C0 follow.
    EXPECT_EQ(hex.substr(0, 12), "E8060000C0C0");
    std::vector<uint8_t> back(1768);
    uint32_t size = 1768;
    EXPECT_EQ(getEntryProperties(book, "Link", back.data(), size), 0u);
    EXPECT_EQ(back, r);
    EXPECT_EQ(entries(book), std::vector<std::string>{"Link"});
    EXPECT_TRUE(entries("").empty()) << "the default phone book is another file";
    // No line has been set for this entry yet, so port 1 is the default.
    EXPECT_EQ(entryLine(book, "Link").port, 1);
    EXPECT_EQ(setEntryLine(book, "Link", {3, 9600}), 0u);
    EXPECT_EQ(entryLine(book, "Link").baud, 9600);
    EXPECT_EQ(deleteEntry(book, "Link"), 0u);
    EXPECT_EQ(deleteEntry(book, "Link"), kCannotFindPhonebookEntry);
    EXPECT_TRUE(entries(book).empty());
}

TEST_F(Dialup, SimulatedDialStatesConnectionsAndHangUp) {
    auto r = record(1768, 0);
    ASSERT_EQ(setEntryProperties("", "Link", r.data(), 1768), 0u);
    struct Case {
        uint32_t fail;
        uint32_t failState;
        std::vector<uint32_t> states;
        uint32_t end;
    };
    // `fail` 0 means a dial that succeeds. Otherwise the state named by `failState` is still
    // reported, and kDisconnected follows it in place of the remaining states.
    const Case cases[] = {
        {0, 0, {kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected, kAllDevicesConnected, kAuthenticate,
                kAuthenticated, kConnected},
         kConnected},
        {kNoAnswer, kConnectDevice, {kOpenPort, kPortOpened, kConnectDevice, kDisconnected}, kDisconnected},
        {kPortNotAvailable, kOpenPort, {kOpenPort, kDisconnected}, kDisconnected},
    };
    for (const auto& c : cases) {
        setting("Fail", std::to_string(c.fail));
        setting("Fail State", std::to_string(c.failState));
        std::vector<std::function<void()>> queued;
        std::vector<uint32_t> states;
        // `error` starts at 99 so that a `done` that never ran cannot pass for success, which is
        // 0.
        uint32_t error = 99, end = 0, handle = 0;
        DialEvents e;
        // Posted functions are collected rather than run, which lets the test check that nothing
        // was reported before dial() returned.
        e.post = [&](std::function<void()> f) { queued.push_back(std::move(f)); };
        e.stateChanged = [&](uint32_t n, uint32_t) { states.push_back(n); };
        e.done = [&](uint32_t err, uint32_t s, uint32_t h) {
            error = err;
            end = s;
            handle = h;
        };
        ASSERT_EQ(dial("", "Link", e), 0u);
        EXPECT_TRUE(states.empty()) << "the events come after the dial returned";
        for (auto& f : queued) f();
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(error, c.fail);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(handle != 0, c.fail == 0);
    }
    // The connection is listed (as another program would see it) until hung up.
    auto list = connections();
    // Three dials were made, but only the first succeeded; the failed ones must leave no
    // connection behind.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].entry, "Link");
    EXPECT_TRUE(connectionOf("", "Link"));
    EXPECT_FALSE(connectionOf("", "Other"));
    EXPECT_EQ(hangUp(list[0].handle), 0u);
    EXPECT_TRUE(connections().empty());
    // `list` is a copy taken before the hang-up, so its handle can be tried again; the second
    // attempt must be refused.
    EXPECT_EQ(hangUp(list[0].handle), kInvalidHandle);
    EXPECT_EQ(dial("", "Missing", {}), kCannotFindPhonebookEntry);
}

TEST_F(Dialup, AvailabilityAndTexts) {
    EXPECT_TRUE(available());
    setting("Available", "0");
    EXPECT_FALSE(available());
    EXPECT_EQ(stateText(kConnected), "Connected");
    EXPECT_EQ(stateText(kPortOpened), "Port opened");
    EXPECT_FALSE(dialUpErrorText(kNoAnswer).empty());
    // The two text functions cover different codes: 6 has only a system text, and 601 must get
    // none from systemErrorText().
    EXPECT_TRUE(dialUpErrorText(6).empty());
    EXPECT_FALSE(systemErrorText(6).empty());
    EXPECT_TRUE(systemErrorText(601).empty());
}

TEST_F(Dialup, SystemBackendWithoutTheRightToMakeInterfacesFailsClearly) {
    setting("Backend", "system");
    // A helper that has no right to make network interfaces says so and ends.
    const auto helper = home / "helper.sh";
    std::ofstream(helper) << "#!/bin/sh\nprintf P >&3\nexit 3\n";
    ::chmod(helper.c_str(), 0755);
    setting("Helper", helper.string());
    auto r = record(1768, 0);
    ASSERT_EQ(setEntryProperties("", "Link", r.data(), 1768), 0u);
    std::vector<uint32_t> states;
    uint32_t error = 0, end = 0;
    // `post` is left unset here, and the results are checked straight after dial() returns, so the
    // callbacks must have run by then.
    DialEvents e;
    e.stateChanged = [&](uint32_t n, uint32_t) { states.push_back(n); };
    e.done = [&](uint32_t err, uint32_t s, uint32_t) {
        error = err;
        end = s;
    };
    ASSERT_EQ(dial("", "Link", e), 0u);
    EXPECT_EQ(error, kNoNetworkRight);
    EXPECT_EQ(end, kDisconnected);
    EXPECT_EQ(states, (std::vector<uint32_t>{kOpenPort, kDisconnected}));
    EXPECT_NE(dialUpErrorText(kNoNetworkRight).find("CAP_NET_ADMIN"), std::string::npos);
    EXPECT_TRUE(connections().empty());
}

} // namespace
} // namespace tunedeck::dialup
