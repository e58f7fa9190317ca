/*
 * Exercises the FAST ioctls from both ends: values are put into the simulated card and read
 * through rig.ioctl, or written through rig.ioctl and then looked up on the card side. A read
 * succeeds once the two message numbers agree and, for integers, doubles and axis data, the stored
 * checksum fits. A host write raises both host numbers by one. Tests that need a card build their
 * own Rig, so message numbers and injected faults do not carry over from one to the next.
 */
#include "rig.h"

using namespace vt;

namespace {

// EXPECT is used because gtest's fatal ASSERT macros need a void function. On a wrong size nothing
// is copied and a zero-initialised T is returned, so the caller's comparison still runs without
// reading past the output.
template <typename T>
T value(const IoResult& r) {
    T v{};
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.output.size(), sizeof v);
    if (r.output.size() == sizeof v) std::memcpy(&v, r.output.data(), sizeof v);
    return v;
}

} // namespace

TEST(FastData, Checksum) {
    uint8_t zeros[32] = {};
    EXPECT_EQ(Adapter::VqiCalcCsum(zeros, 32), 1);
    const uint8_t abc[] = {1, 2, 3};
    EXPECT_EQ(Adapter::VqiCalcCsum(abc, 3), 7);
    EXPECT_EQ(Adapter::VqiCalcCsum(nullptr, 0), 1);
    // Enough 0xFF bytes to overflow 16 bits: 1 + 300 * 255 = 76501, which is kept as 76501 - 65536
    // = 10965. The leading 1 is the start value, the same one that empty input returns above.
    uint8_t ff[300];
    std::memset(ff, 0xFF, sizeof ff);
    EXPECT_EQ(Adapter::VqiCalcCsum(ff, 300), static_cast<uint16_t>(1 + 300 * 255));
}

TEST(FastData, CardValuesAreReadConsistently) {
    Rig rig;
    rig.card.setOutputs(0x11111111, 0x22222222, 0x33333333);
    rig.card.setMcInteger(3, -123456);
    rig.card.setMcDouble(7, 2.75);
    rig.card.setAxis(16, 1.5, -0.25, 0xBEEF);
    EXPECT_EQ(value<uint32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_SWOUT, {}, 4)), 0x11111111u);
    EXPECT_EQ(value<uint32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_DIN, {}, 4)), 0x22222222u);
    EXPECT_EQ(value<uint32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_DOUT, {}, 4)), 0x33333333u);
    EXPECT_EQ(value<int32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(int32_t{3}), 4)), -123456);
    EXPECT_EQ(value<double>(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_DOUBLE, bytesOf(int32_t{7}), 8)), 2.75);
    auto axis = value<_VLMC_AXIS_DATA>(rig.ioctl(IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(uint32_t{16}), 18));
    EXPECT_EQ(cp(axis.fPfb), 1.5);
    EXPECT_EQ(cp(axis.fVfb), -0.25);
    EXPECT_EQ(cp(axis.nStatus), 0xBEEF);
}

TEST(FastData, ReadIsRetriedWhileTheCardWritesAndFailsAfterThirtyTries) {
    Rig rig;
    rig.card.setMcInteger(0, 42);
    rig.card.fastDataBusy(29); // the thirtieth try sees equal numbers
    EXPECT_EQ(value<int32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(int32_t{0}), 4)), 42);
    // Now the last permitted try sees unequal numbers too, so the read fails and hands back no
    // bytes instead of a half-written value.
    rig.card.fastDataBusy(30);
    auto r = rig.ioctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(int32_t{0}), 4);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(rig.traced("message number mismatch"));
}

TEST(FastData, AWrongStoredChecksumFailsAtOnce) {
    Rig rig;
    rig.card.setMcDouble(1, 9.5);
    rig.card.corruptFastChecksums(true);
    // With no busy tries the message numbers agree, which leaves the checksum as the reason for
    // the failures below.
    rig.card.fastDataBusy(0);
    for (uint32_t code : {IOCTL_VLMC_FAST_GET_MC_INTEGER, IOCTL_VLMC_FAST_GET_MC_DOUBLE}) {
        auto r = rig.ioctl(code, bytesOf(int32_t{1}), 8);
        EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(uint32_t{1}), 18).status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(rig.traced("invalid check sum"));
    // The outputs have no check sum.
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_DIN, {}, 4).status, STATUS_SUCCESS);
    rig.card.corruptFastChecksums(false);
    EXPECT_EQ(value<double>(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_DOUBLE, bytesOf(int32_t{1}), 8)), 9.5);
}

TEST(FastData, HostWritesRaiseTheMessageNumberByOneAndCarryTheirChecksum) {
    Rig rig;
    // n0 + 1 is computed as int and does not wrap at 16 bits, so the comparisons below need a
    // start number of at most 0xFFFC.
    const uint16_t n0 = rig.card.hostNumberFirst();
    _VLMC_HOST_INT hi{2, -7};
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_SET_HOST_INTEGER, bytesOf(hi), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(rig.card.hostNumberFirst(), n0 + 1);
    EXPECT_EQ(rig.card.hostNumberLast(), n0 + 1);
    EXPECT_EQ(rig.card.hostInteger(2), -7);
    // The checksum covers the whole area of eight 4-byte integers, not just the changed one. Index
    // 2 lies at byte 8; -7 is the bytes F9 FF FF FF, so the sum is 1 + 249 + 3 * 255 = 1015.
    uint8_t block[32] = {};
    int32_t v = -7;
    std::memcpy(block + 8, &v, 4);
    EXPECT_EQ(rig.card.hostIntegerChecksum(), Adapter::VqiCalcCsum(block, 32));
    _VLMC_HOST_DBL hd{5, 3.25};
    rig.ioctl(IOCTL_VLMC_FAST_SET_HOST_DOUBLE, bytesOf(hd), 0);
    rig.ioctl(IOCTL_VLMC_FAST_SET_SWIN, bytesOf(uint32_t{0xA5A5}), 0);
    EXPECT_EQ(rig.card.hostNumberFirst(), n0 + 3);
    EXPECT_EQ(rig.card.hostNumberLast(), n0 + 3);
    EXPECT_EQ(rig.card.hostDouble(5), 3.25);
    EXPECT_EQ(rig.card.hostSwin(), 0xA5A5u);
    EXPECT_EQ(value<uint32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_SWIN, {}, 4)), 0xA5A5u);
    EXPECT_EQ(value<int32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_HOST_INTEGER, bytesOf(int32_t{2}), 4)), -7);
    EXPECT_EQ(value<double>(rig.ioctl(IOCTL_VLMC_FAST_GET_HOST_DOUBLE, bytesOf(int32_t{5}), 8)), 3.25);
}

TEST(FastData, HostMessageNumberWrapsAfterFFFF) {
    Rig rig;
    // The bound stops the loop if the number never moves; from any start, 0xFFFF is at most 65535
    // writes away.
    for (int i = 0; i < 0x10000 && rig.card.hostNumberFirst() != 0xFFFF; ++i)
        rig.ioctl(IOCTL_VLMC_FAST_SET_SWIN, bytesOf(uint32_t{1}), 0);
    ASSERT_EQ(rig.card.hostNumberFirst(), 0xFFFF);
    rig.ioctl(IOCTL_VLMC_FAST_SET_SWIN, bytesOf(uint32_t{2}), 0);
    EXPECT_EQ(rig.card.hostNumberFirst(), 0);
    EXPECT_EQ(rig.card.hostNumberLast(), 0);
}

TEST(FastData, IndexAndAxisOutsideTheirRangesAreRefusedByTheDriver) {
    Rig rig;
    const uint16_t n0 = rig.card.hostNumberFirst();
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(int32_t{8}), 4).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_DOUBLE, bytesOf(int32_t{-1}), 8).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(uint32_t{17}), 18).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(uint32_t{0}), 18).status, STATUS_INVALID_PARAMETER);
    // Refused before the card is touched: a rejected write must not raise the message number.
    _VLMC_HOST_INT hi{100, 1};
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_SET_HOST_INTEGER, bytesOf(hi), 0).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.card.hostNumberFirst(), n0); // nothing written
}

TEST(FastData, HostAreaIsRefusedOnA1KCard) {
    sim::card::Config cfg;
    cfg.dpramSize = 1024;
    Rig rig(cfg);
    rig.card.setMcInteger(0, 5);
    EXPECT_EQ(value<int32_t>(rig.ioctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(int32_t{0}), 4)), 5);
    // Index and buffer sizes are valid here, so the status differs from the
    // STATUS_INVALID_PARAMETER of a bad index: the 1K card itself is the reason. MC reads and
    // commands keep working.
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_SET_SWIN, bytesOf(uint32_t{1}), 0).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_FAST_GET_HOST_INTEGER, bytesOf(int32_t{0}), 4).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rig.exec("?VER").text, "VLMC SIM 3.20");
}
