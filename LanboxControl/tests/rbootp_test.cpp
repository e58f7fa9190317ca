/*
 * Tests controller discovery against simulated controllers on loopback, from single packets up to
 * whole runs. The packet and pool file tests call the encoder, decoder and parser directly on
 * hand-built bytes and text. The Discovery tests write a pool file, add devices to a simulator,
 * point RunRBOOTP at the simulator's port and then compare three results: the IP table, what the
 * simulated devices were assigned, and the notices for the user. Table and registry live as long
 * as the test, so a second run in the same test starts from what the first one left.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

#include "lanbox/controller.h"
#include "lanbox/errors.h"
#include "lanbox/ip_table.h"
#include "lanbox/rbootp.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "sim/controller.h"
#include "test_support.h"

using namespace tunedeck;
using namespace tunedeck::lanbox;
using Device = sim::SimRbootpDevice;

namespace {

class Discovery : public ::testing::Test {
protected:
    // Registers the pool path but creates no file, so a test that never calls pool() runs with a
    // missing pool file.
    void SetUp() override {
        reg = std::make_shared<registry::Registry>(dir.path / "registry.ini");
        reg->setString(kServerRegistryKey, "IP Pool File Path", (dir.path / "pool.txt").string());
    }
    void pool(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // run reads it. Binary mode keeps line ends as given, and a second call replaces the file.
        std::ofstream(dir.path / "pool.txt", std::ios::binary) << text;
    }
    DiscoverySettings settings(const sim::SimRbootp& sim) {
        DiscoverySettings s;
        s.destination = "127.0.0.1";
        s.port = sim.port();
        s.gatherWait = std::chrono::milliseconds(50);
        s.passPause = std::chrono::milliseconds(5);
        s.registry = reg;
        // A fixed list takes the place of the machine's own addresses, which leave loopback out.
        s.hostAddresses = std::vector<std::string>{"127.0.0.1"};
        return s;
    }
    IPTableEntry entry(const std::string& serial) {
        IPTableEntry e;
        // Stays in place when the serial is not in the table, so a lookup that fails shows up as a
        // failed comparison and not as a read at index -1.
        e.serialNumber = "<none>";
        const int i = table.FindBySerial(serial);
        if (i >= 0) table.GetEntry(i, e);
        return e;
    }

    // Declared first and so destroyed last: the registry, whose file lies in this folder, is
    // released before the folder is removed.
    lanbox_test::TempDir dir;
    std::shared_ptr<registry::Registry> reg;
    IPTable table;
    // Filled only by runs that are handed its address; several tests leave that argument out.
    std::vector<std::string> notices;
};

Device device(std::string serial, std::string address = {}, uint32_t word = 0) {
    Device d;
    d.serial = std::move(serial);
    // Built from d.serial because the parameter has already been moved from.
    d.name = "MC-" + d.serial;
    d.address = std::move(address);
    d.word = word;
    d.dip = 5;
    return d;
}

} // namespace

TEST(RbootpPacket, DiscoverBytesAndChecksum) {
    RbootpPacket p;
    p.opcode = kRbootpDiscover;
    p.hostAddress = htonl(0x7F000001);
    const auto b = EncodeRbootp(p);
    std::array<uint8_t, 64> expected{};
    expected[3] = 0x05;
    expected[4] = 0x17, expected[5] = 0x90, expected[6] = 0x5E, expected[7] = 0x7F;
    expected[20] = 127, expected[23] = 1;
    EXPECT_EQ(b, expected);
}

TEST(RbootpPacket, DecodeChecksMagicChecksumAndBoundsTexts) {
    std::array<uint8_t, 64> b{};
    b[0] = kRbootpReply;
    b[4] = 0x17, b[5] = 0x90, b[6] = 0x5E, b[7] = 0x7F;
    // The 20-byte serial runs straight into the 12-byte name, so a decoder that looked for a
    // terminator would return S's followed by N's.
    std::fill(b.begin() + 24, b.begin() + 44, 'S');  // serial without terminator
    std::fill(b.begin() + 44, b.begin() + 56, 'N');  // name without terminator
    b[56] = 0xFE, b[57] = 0xFF;                       // DIP -2
    // Computed last, since a later change to the bytes would no longer match it.
    b[3] = RbootpChecksum(b.data());
    auto p = DecodeRbootp(b.data(), b.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->serial, std::string(20, 'S'));
    EXPECT_EQ(p->name, std::string(12, 'N'));
    EXPECT_EQ(p->dip, -2);
    EXPECT_FALSE(DecodeRbootp(b.data(), 63));
    auto bad = b;
    // One flipped checksum bit with everything else intact: only the checksum test can refuse this
    // packet.
    bad[3] ^= 1;
    EXPECT_FALSE(DecodeRbootp(bad.data(), 64));
    bad = b;
    // The checksum is redone after the change, so the refusal must come from the magic bytes
    // alone.
    bad[7] = 0x7E;
    bad[3] = RbootpChecksum(bad.data());
    EXPECT_FALSE(DecodeRbootp(bad.data(), 64));
}

TEST(RbootpPacket, ClassfulMasks) {
    // Picks the edges of the address classes by first octet: up to 127 gives an 8-bit mask, 128 to
    // 191 a 16-bit one, 192 to 223 a 24-bit one. 224 and text that is no address give 0.0.0.0.
    const std::pair<const char*, const char*> cases[] = {
        {"0.1.2.3", "255.0.0.0"},         {"10.0.0.1", "255.0.0.0"},       {"127.0.0.1", "255.0.0.0"},
        {"128.0.0.1", "255.255.0.0"},     {"191.255.1.1", "255.255.0.0"},  {"192.0.0.1", "255.255.255.0"},
        {"223.1.1.1", "255.255.255.0"},   {"224.0.0.1", "0.0.0.0"},        {"not an address", "0.0.0.0"},
    };
    for (const auto& [address, mask] : cases) EXPECT_EQ(ClassfulMask(address), mask) << address;
}

TEST(IPPoolFile, LinesTokensAndLimits) {
    lanbox_test::TempDir dir;
    const auto path = dir.path / "pool.txt";
    // Comment lines ("#" or ";" first) name no address.
    std::string text = "# the pool " + std::string(200, 'c') + " 10.9.9.8\n10.0.0.1 255.255.0.0\r\n\n   \n ; old: 10.9.9.9\n  10.0.0.2\n" +
                       std::string(100, 'x') + "\n";
    for (int i = 0; i < 200; ++i) text += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
    std::ofstream(path, std::ios::binary) << text;
    IPPool items;
    ASSERT_TRUE(ReadIPPoolFile(path, items));
    EXPECT_EQ(items[0].address, "10.0.0.1");
    EXPECT_EQ(items[0].mask, "255.255.0.0");
    EXPECT_FALSE(items[0].unusable);
    EXPECT_EQ(items[1].address, "10.0.0.2");
    EXPECT_EQ(items[1].mask, "");
    // A 100-character line is read as a 79-character piece and the rest.
    EXPECT_EQ(items[2].address, std::string(17, 'x'));
    // The remaining 21 characters are cut to 17 just as the first piece is, so the one long line
    // takes two slots.
    EXPECT_EQ(items[3].address, std::string(17, 'x'));
    EXPECT_EQ(items[4].address, "10.1.0.0");
    // Four slots come before the generated addresses, so slot 127 holds number 127 - 4 = 123.
    EXPECT_EQ(items[127].address, "10.1.0.123");
    EXPECT_FALSE(ReadIPPoolFile(dir.path / "none.txt", items));
}

TEST_F(Discovery, ControllerWithAPoolAddressKeepsIt) {
    pool("10.1.1.1\n10.1.1.2\n");
    sim::SimRbootp sim;
    sim.addDevice(device("A100", "10.1.1.2"));
    ASSERT_EQ(RunRBOOTP(table, settings(sim), &notices), 0);
    const auto e = entry("A100");
    EXPECT_EQ(e.address, "10.1.1.2");
    EXPECT_EQ(e.name, "MC-A100");
    EXPECT_EQ(e.dipSwitch, 5);
    // The reported address is in the pool, so the controller is entered in the table without being
    // assigned anything.
    EXPECT_EQ(sim.device(0).assignCount, 0);
    EXPECT_EQ(sim.lastHostAddress(), htonl(0x7F000001));
    EXPECT_TRUE(notices.empty());
}

TEST_F(Discovery, ControllersWithoutAddressGetFreePoolAddressesAndMasks) {
    pool("192.168.5.10\n10.0.0.7 255.255.0.0\n10.0.0.8\n");
    sim::SimRbootp sim;
    sim.addDevice(device("B1", "", 0x11));
    sim.addDevice(device("B2", "", 0x22));
    sim.addDevice(device("B3", "", 0x33));
    ASSERT_EQ(RunRBOOTP(table, settings(sim), &notices), 0);
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"B1", "192.168.5.10", "255.255.255.0"}, {"B2", "10.0.0.7", "255.255.0.0"}, {"B3", "10.0.0.8", "255.0.0.0"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& [serial, address, mask] = expected[i];
        EXPECT_EQ(sim.device(i).address, address);
        EXPECT_EQ(sim.device(i).assignedMask, mask);
        EXPECT_EQ(sim.device(i).assignCount, 1);
        EXPECT_EQ(entry(serial).address, address);
    }
}

TEST_F(Discovery, BadRepliesAreIgnored) {
    pool("10.0.0.1\n");
    sim::SimRbootp sim;
    for (auto c : {Device::Corrupt::Checksum, Device::Corrupt::Magic, Device::Corrupt::Opcode}) {
        auto d = device("C" + std::to_string(static_cast<int>(c)));
        d.corrupt = c;
        sim.addDevice(d);
    }
    ASSERT_EQ(RunRBOOTP(table, settings(sim), &notices), 0);
    EXPECT_EQ(table.CountEntries(), 0);
    // A pool address was free throughout, so the zero counts come from the replies being dropped,
    // not from a lack of addresses.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sim.device(i).assignCount, 0);
}

TEST_F(Discovery, DuplicateSerialKeepsTheFirstAndTellsTheUser) {
    pool("10.1.1.1\n10.1.1.2\n");
    sim::SimRbootp sim;
    sim.addDevice(device("D1", "10.1.1.1"));
    // This address is in the pool as well, so only the repeated serial keeps it out of the table.
    sim.addDevice(device("D1", "10.1.1.2"));
    ASSERT_EQ(RunRBOOTP(table, settings(sim), &notices), 0);
    EXPECT_EQ(table.CountEntries(), 1);
    EXPECT_EQ(entry("D1").address, "10.1.1.1");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Two or more controllers have the same serial number on your network. You will only "
                          "be able to communicate with one at a time.");
}

TEST_F(Discovery, AbsentControllerKeepsItsEntryWithoutAddressAndMovedOneIsUpdated) {
    pool("10.1.1.1\n10.1.1.2\n10.1.1.3\n");
    {
        sim::SimRbootp sim;
        sim.addDevice(device("E1", "10.1.1.1"));
        sim.addDevice(device("E2", "10.1.1.2"));
        ASSERT_EQ(RunRBOOTP(table, settings(sim)), 0);
    }
    // Added by hand between the runs. No device answers for it, yet it keeps its address because
    // the second run names that address as serialLinkIP; E1, equally silent, drops to 0.0.0.0.
    ASSERT_EQ(AddRBOOTPEntryToIPTable(table, "192.168.0.250", "Serial Device", "Serial", -1), 0);
    sim::SimRbootp sim;
    sim.addDevice(device("E2", "10.1.1.3"));
    auto s = settings(sim);
    s.serialLinkIP = "192.168.0.250";
    ASSERT_EQ(RunRBOOTP(table, s), 0);
    EXPECT_EQ(entry("E1").address, "0.0.0.0");
    EXPECT_EQ(entry("E1").name, "MC-E1");
    EXPECT_EQ(entry("E2").address, "10.1.1.3");
    EXPECT_TRUE(entry("E2").changed);
    EXPECT_EQ(entry("Serial").address, "192.168.0.250");
    EXPECT_EQ(table.CountEntries(), 3);
}

TEST_F(Discovery, OwnAddressOutsideThePoolIsKeptOnlyWithTheFlag) {
    pool("10.2.0.1\n");
    sim::SimRbootp sim;
    auto keeper = device("F1", "172.16.0.9", 1);
    keeper.keepsAddress = true;
    keeper.name = "";
    sim.addDevice(keeper);
    sim.addDevice(device("F2", "172.16.0.10", 2));
    ASSERT_EQ(RunRBOOTP(table, settings(sim)), 0);
    EXPECT_EQ(entry("F1").address, "172.16.0.9");
    EXPECT_EQ(entry("F1").name, "Not Available");
    EXPECT_EQ(sim.device(0).assignCount, 0);
    EXPECT_EQ(entry("F2").address, "10.2.0.1");
}

TEST_F(Discovery, ExhaustedPoolEndsThePassesButNotTheRun) {
    pool("10.3.0.1\n10.3.0.2\n");
    sim::SimRbootp sim;
    sim.addDevice(device("G0", "10.3.0.2"));
    sim.addDevice(device("G1", "", 1));
    sim.addDevice(device("G2", "", 2));
    ASSERT_EQ(RunRBOOTP(table, settings(sim)), 0);
    EXPECT_EQ(entry("G0").address, "10.3.0.2");
    // The run ended right after the assign packet; give the simulator a moment to take it.
    for (int i = 0; i < 100 && sim.device(1).assignCount == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.device(1).address, "10.3.0.1");
    EXPECT_EQ(table.FindBySerial("G1"), -1);  // found only by a later discover
    EXPECT_EQ(sim.device(2).assignCount, 0);
    EXPECT_EQ(table.FindBySerial("G2"), -1);
}

TEST_F(Discovery, MissingPoolFileGives204BeforeAnyTraffic) {
    sim::SimRbootp sim;
    EXPECT_EQ(RunRBOOTP(table, settings(sim)), kErrPoolFile);  // file does not exist
    reg->deleteValue(kServerRegistryKey, "IP Pool File Path");
    // Starts after the first failing run, so the message must come from the run without the
    // registry value.
    log::Capture capture;
    EXPECT_EQ(RunRBOOTP(table, settings(sim)), kErrPoolFile);
    EXPECT_TRUE(capture.contains("RunRBOOTP could not find registry key for IP Pool file."));
    // Covers both runs: neither sent a discover.
    EXPECT_EQ(sim.discoverCount(), 0);
}

TEST_F(Discovery, ReplyTimeoutComesFromIpini) {
    pool("10.0.0.1\n");
    reg->setString(kApiRegistryKey, "Install Directory", dir.path.string());
    // The first number becomes the reply timeout, found through the install directory set above.
    std::ofstream(dir.path / "IPINI.ini") << "2500 5\n";
    sim::SimRbootp sim;
    ASSERT_EQ(RunRBOOTP(table, settings(sim)), 0);
    EXPECT_EQ(ReplyTimeout(), 2500);
}

TEST_F(Discovery, HostAddressIsChosenOnceAndRemembered) {
    pool("10.0.0.1\n");
    sim::SimRbootp sim;
    auto s = settings(sim);
    s.hostAddresses = std::vector<std::string>{"127.0.0.1", "127.0.0.2"};
    int asked = 0;
    s.chooseAddress = [&](const std::vector<std::string>& list) {
        ++asked;
        EXPECT_EQ(list.size(), 2u);
        return 1;
    };
    ASSERT_EQ(RunRBOOTP(table, s), 0);
    EXPECT_EQ(sim.lastHostAddress(), htonl(0x7F000002));
    EXPECT_EQ(reg->getString(kServerRegistryKey, "IP"), std::optional<std::string>("127.0.0.2"));
    ASSERT_EQ(RunRBOOTP(table, s), 0);
    // The second run takes the address stored under "IP" and does not call chooseAddress again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(sim.lastHostAddress(), htonl(0x7F000002));
}

TEST(HostAddressList, HoldsNoLoopbackAddress) {
    for (const auto& a : HostAddresses()) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}
