// The NT 4 build: fixed device names, the control device, four cards, its own codes.
#include <cstring>

#include "fixture.h"
#include "vlmc/vlmcdd.h"

namespace vt {
namespace {

using namespace tunedeck::vlmc;

struct Nt4 : Opened {};

// Card numbers in the calls run from 1, so with four cards number 4 is the last active one and 5
// is refused.
TEST_F(Nt4, OpenUsesTheControlDeviceAndItsCount) {
    open(4, true);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 4);
    EXPECT_NE(control, VLMC_INVALID_HANDLE_VALUE);
    for (int card = 1; card <= 4; ++card) EXPECT_EQ(VqiVlmcIsAdapterActive(card), 1) << card;
    EXPECT_EQ(VqiVlmcIsAdapterActive(5), 0);
    const auto c = codes();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], 0x220804u); // the count request on the control device
    auto r = exec(4, "?VER", 100);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(std::string(r.reply.c_str()), "VLMC SIM 3.20");
}

// The provider really has four cards and only the reported number changes: 6 is cut to 4, and 0
// gives a successful open with no active card. The first open is closed before the second;
// TearDown closes the second.
TEST_F(Nt4, ACountAboveFourOpensFourAndZeroOpensNone) {
    provider = std::make_shared<vlmc32::inproc::Provider>(4, true);
    provider->reportedCount = 6;
    vlmc32::setDeviceProvider(provider);
    ASSERT_EQ(VqiVlmcOpen(&control, &err, &count), 1);
    EXPECT_EQ(count, 4);
    int e = 0;
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    provider->reportedCount = 0;
    ASSERT_EQ(VqiVlmcOpen(&control, &err, &count), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VqiVlmcIsAdapterActive(1), 0);
}

// The open fails, yet control holds a usable handle that the caller has to close. The closing call
// succeeds even though no card was opened.
TEST_F(Nt4, AFailedCountRequestKeepsTheControlHandleForTheClose) {
    provider = std::make_shared<vlmc32::inproc::Provider>(1, true);
    provider->countFailure = STATUS_INVALID_DEVICE_REQUEST;
    vlmc32::setDeviceProvider(provider);
    EXPECT_EQ(VqiVlmcOpen(&control, &err, &count), 0);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(control, VLMC_INVALID_HANDLE_VALUE);
    int e = -1;
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    EXPECT_EQ(e, 0);
}

TEST_F(Nt4, CloseRefusesAnInvalidControlHandle) {
    open(1, true);
    int e = 0;
    EXPECT_EQ(VqiVlmcClose(VLMC_INVALID_HANDLE_VALUE, &e), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcIsAdapterActive(1), 1); // nothing was closed
}

// Without an open control device the call fails with 6. After the open the same call fills the
// structure.
TEST_F(Nt4, VersionComesFromTheControlDevice) {
    VLMC_VERSION_INFO v{};
    int e = 0;
    EXPECT_EQ(VqiVlmcGetVersion(&e, &v), 0);
    EXPECT_EQ(e, 6);
    open(1, true);
    ASSERT_EQ(VqiVlmcGetVersion(&e, &v), 1);
    EXPECT_EQ(v.MajorVersion, 4u);
    EXPECT_EQ(v.BuildType, 'F');
}

// Each call here checks the card number against the limit of four and answers 87, although the
// other arguments are acceptable.
TEST_F(Nt4, CardFiveIsRefusedEverywhere) {
    open(4, true);
    int e = 0;
    uint32_t w = 0;
    double d = 0;
    uint16_t s = 0;
    EXPECT_EQ(exec(5, "?VER", 10).err, 87);
    EXPECT_EQ(VqiVlmcReset(5, &e), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcGetVout(5, &e, &w), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcGetAxisData(5, &e, 1, &d, &d, &s), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcRegister(5, 1, &e), 0);
    EXPECT_EQ(e, 87);
    EXPECT_EQ(VqiVlmcSetAdapterConfig(5, &e, 1, 2), 0);
    EXPECT_EQ(e, 87);
}

// Provokes each failure in turn on one card. Most codes equal those of the other build without the
// leading E, such as 0x00800007 for 0xE0800007, but a stopped device gives 0x00040027 where the
// other build gives 0xE0800032.
TEST_F(Nt4, TheBuildsOwnErrorCodes) {
    open(1, true);
    auto& card = provider->card(0);
    card.sim.setResponder(answer('E', "Error: nope"));
    EXPECT_EQ(static_cast<uint32_t>(exec(1, "X", 100).err), 0x00030027u);
    card.sim.setResponder(answer('D', "0123456789"));
    EXPECT_EQ(static_cast<uint32_t>(exec(1, "X", 5).err), 0x00800007u);
    int e = 0;
    double d = 0;
    EXPECT_EQ(VqiVlmcGetMcDouble(1, &e, 9, &d), 0);
    EXPECT_EQ(static_cast<uint32_t>(e), 0x00800022u);
    std::vector<uint8_t> msg(711, 0);
    // A message length of 30 includes the 21 header bytes, so 9 payload bytes remain and do not
    // fit the 4 bytes of out.
    const uint16_t len = 30;
    std::memcpy(&msg[5], &len, 2);
    uint8_t out[4];
    EXPECT_EQ(VqiVlmcParseAsyncMessage(msg.data(), out, 4), 0x00800007u);
    card.sim.silent(true);
    EXPECT_EQ(static_cast<uint32_t>(exec(1, "X", 100).err), 0x00800002u);
    // The card must answer again before the device is stopped, otherwise the last code could come
    // from the timeout. The stop comes last because nothing here starts the device again.
    card.sim.silent(false);
    card.adapter.VqcStopDevice();
    EXPECT_EQ(static_cast<uint32_t>(exec(1, "X", 100).err), 0x00040027u);
}

TEST_F(Nt4, SetAdapterConfigSendsTheCardAndBothValues) {
    open(2, true);
    int e = -1;
    EXPECT_EQ(VqiVlmcSetAdapterConfig(2, &e, 0x11, 0x22222222), 1);
    EXPECT_EQ(e, 0);
    auto sent = provider->adapterConfigRequests();
    ASSERT_EQ(sent.size(), 1u);
    // The request is 30 bytes: the card as a zero-based index (card 2 is sent as 1), then the two
    // values, 12 bytes in total, and zeros for the remaining 18.
    std::vector<uint8_t> expect(30, 0);
    const uint32_t fields[3] = {1, 0x11, 0x22222222};
    std::memcpy(expect.data(), fields, sizeof fields);
    EXPECT_EQ(sent[0], expect);
}

// Walks through an open with one failing card, a refused registration and a close while debug
// lines are captured. None may carry the "VLMC32." prefix that the other build's traces have, but
// the failed card must still be reported.
TEST_F(Nt4, OnlyTheFourTracesAreWritten) {
    log::setThreshold(log::Level::Debug);
    log::Capture cap;
    provider = std::make_shared<vlmc32::inproc::Provider>(2, true);
    provider->card(1).openFailure = 5;
    vlmc32::setDeviceProvider(provider);
    ASSERT_EQ(VqiVlmcOpen(&control, &err, &count), 1);
    EXPECT_EQ(VqiVlmcIsAdapterActive(2), 0);
    const auto hwnd = winmsg::CreateWindow("", "x"); // no class: not a window
    int e = 0;
    EXPECT_EQ(VqiVlmcRegister(1, hwnd, &e), 0);
    // Closed here and not left to TearDown, so that lines written by the close are captured as
    // well.
    EXPECT_EQ(VqiVlmcClose(control, &e), 1);
    log::setThreshold(log::Level::Info);
    for (auto& line : cap.lines()) EXPECT_EQ(line.text.find("VLMC32."), std::string::npos) << line.text;
    EXPECT_TRUE(cap.contains("Cannot open adapter device: 00000005"));
}

// With no control device to open, the whole call fails with 2, unlike a single card that cannot be
// opened, which leaves the open successful. The trace shows the same code as eight hex digits.
TEST_F(Nt4, NoControlDeviceFailsTheOpen) {
    log::setThreshold(log::Level::Debug);
    log::Capture cap;
    provider = std::make_shared<vlmc32::inproc::Provider>(1, false); // no fixed names here
    vlmc32::setDeviceProvider(provider);
    EXPECT_EQ(VqiVlmcOpen(&control, &err, &count), 0);
    log::setThreshold(log::Level::Info);
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(cap.contains("Cannot open driver handle: 00000002"));
}

} // namespace
} // namespace vt
