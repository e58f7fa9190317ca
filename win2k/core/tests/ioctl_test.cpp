/*
 * Pins down the ioctl interface at two levels. The decode tests hand raw bytes and an output
 * length to VqcDecodeIoctl, without a card, and check the status and the decoded request. The
 * device tests send the same kind of input through a Rig to see what reaches the adapter and the
 * simulated card. Sizes, ranges and code values are part of the contract with callers, so most
 * cases sit right at a limit, with the accepted value next to the refused one.
 */
#include <gtest/gtest.h>

#include "rig.h"
#include "vlmc/ioctl.h"

using namespace vt;

// The codes follow the Windows CTL_CODE layout: device type << 16, access << 14, function << 2,
// method. 0x220800 is therefore device 0x22, function 0x200, buffered method, and each further
// function adds 4, up to 0x22085C for function 0x217. Renumbering one would break callers built
// with the old value.
TEST(IoctlCodes, ComputedAsTheControlCodeMacro) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {IOCTL_VLMC_GET_VERSION, 0x220800}, {IOCTL_VLMC_GET_ADAPTER_COUNT, 0x220804},
        {IOCTL_VLMC_REGISTER, 0x220808}, {IOCTL_VLMC_UNREGISTER, 0x22080C},
        {IOCTL_VLMC_GET_EVENT, 0x220810}, {IOCTL_VLMC_EXECUTE_COMMAND, 0x220814},
        {IOCTL_VLMC_GET_FILE, 0x220818}, {IOCTL_VLMC_PUT_FILE, 0x22081C},
        {IOCTL_VLMC_SET_MESSAGE_TIMEOUT, 0x220820}, {IOCTL_VLMC_RESET, 0x220824},
        {IOCTL_VLMC_GET_ADAPTER_CONFIG, 0x220828}, {IOCTL_VLMC_SET_ADAPTER_CONFIG, 0x22082C},
        {IOCTL_VLMC_FAST_GET_SWOUT, 0x220830}, {IOCTL_VLMC_FAST_SET_SWIN, 0x220834},
        {IOCTL_VLMC_FAST_GET_DOUT, 0x220838}, {IOCTL_VLMC_FAST_GET_DIN, 0x22083C},
        {IOCTL_VLMC_FAST_GET_MC_DOUBLE, 0x220840}, {IOCTL_VLMC_FAST_GET_MC_INTEGER, 0x220844},
        {IOCTL_VLMC_FAST_SET_HOST_DOUBLE, 0x220848}, {IOCTL_VLMC_FAST_SET_HOST_INTEGER, 0x22084C},
        {IOCTL_VLMC_FAST_GET_AXIS_DATA, 0x220850}, {IOCTL_VLMC_FAST_GET_SWIN, 0x220854},
        {IOCTL_VLMC_FAST_GET_HOST_DOUBLE, 0x220858}, {IOCTL_VLMC_FAST_GET_HOST_INTEGER, 0x22085C},
    };
    for (auto [code, value] : table) EXPECT_EQ(code, value) << VqcIoctlName(code);
}

// inLen is the number of input bytes supplied and outLen the size of the caller's output buffer;
// expected is the decoder's status for that pair.
struct SizeCase {
    uint32_t code;
    size_t inLen;
    uint32_t outLen;
    NTSTATUS expected;
};

TEST(IoctlDecode, BufferSizeChecks) {
    const SizeCase cases[] = {
        {IOCTL_VLMC_GET_VERSION, 0, 64, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_GET_VERSION, 0, 65, STATUS_SUCCESS},
        {IOCTL_VLMC_GET_ADAPTER_CONFIG, 0, 29, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_GET_ADAPTER_CONFIG, 0, 30, STATUS_SUCCESS},
        {IOCTL_VLMC_GET_EVENT, 0, 708, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_GET_EVENT, 0, 709, STATUS_SUCCESS},
        {IOCTL_VLMC_FAST_GET_SWOUT, 0, 3, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_GET_DIN, 0, 4, STATUS_SUCCESS},
        {IOCTL_VLMC_FAST_GET_MC_DOUBLE, 4, 7, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_GET_MC_DOUBLE, 4, 8, STATUS_SUCCESS},
        {IOCTL_VLMC_FAST_GET_MC_DOUBLE, 3, 8, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_GET_AXIS_DATA, 4, 17, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_SET_HOST_DOUBLE, 11, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_SET_HOST_INTEGER, 7, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_FAST_SET_SWIN, 3, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_SET_MESSAGE_TIMEOUT, 1, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_VLMC_RESET, 0, 0, STATUS_SUCCESS},
        {IOCTL_VLMC_GET_ADAPTER_COUNT, 0, 100, STATUS_INVALID_DEVICE_REQUEST},
        {IOCTL_VLMC_SET_ADAPTER_CONFIG, 100, 100, STATUS_INVALID_DEVICE_REQUEST},
        {0x220860, 0, 0, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> in(c.inLen, 0);
        // A zero index is valid, but axis numbers start at 1. Without this the axis case would
        // carry a bad parameter as well as a short buffer, and would no longer test the size check
        // alone.
        if (c.inLen >= 4) in[0] = (c.code == IOCTL_VLMC_FAST_GET_AXIS_DATA) ? 1 : 0;
        EXPECT_EQ(VqcDecodeIoctl(c.code, in, c.outLen).status, c.expected)
            << VqcIoctlName(c.code) << " in " << c.inLen << " out " << c.outLen;
    }
}

TEST(IoctlDecode, CommandNeedsTheWholeRecordAndRoomForTheReply) {
    // The reply needs 14 bytes ahead of the text, so an output size of 100 requires 114 bytes: 113
    // is refused and 114 accepted.
    auto rec = commandRecord("?VER", 100);
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, rec, 113).status, STATUS_BUFFER_TOO_SMALL);
    auto ok = VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, rec, 114);
    EXPECT_EQ(ok.status, STATUS_SUCCESS);
    EXPECT_EQ(ok.request.command, "?VER");
    EXPECT_EQ(ok.request.outputSize, 100u);
    std::vector<uint8_t> shortRec(rec.begin(), rec.end() - 1);
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, shortRec, 114).status, STATUS_BUFFER_TOO_SMALL);
    // An output size near the top of the range must not wrap into a small requirement.
    auto huge = commandRecord("?VER", 0xFFFFFFF5u);
    // 0xFFFFFFF5 + 14 is 0x100000003, more than the largest 32-bit buffer length, so even that
    // buffer is too small.
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, huge, 0xFFFFFFFFu).status, STATUS_BUFFER_TOO_SMALL);
    // In 32-bit arithmetic the sum would wrap to 3, and this 8-byte buffer would wrongly look
    // large enough.
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, huge, 8).status, STATUS_BUFFER_TOO_SMALL);
}

TEST(IoctlDecode, TextsMustEndWithinTheirFields) {
    auto rec = commandRecord("", 10);
    // Fills the 690-byte command field to its last byte, leaving no terminator. The output length
    // of 24 is exactly 14 + 10, so the size check passes and the unterminated text is what gets
    // refused.
    std::memset(rec.data() + 20, 'x', 690);
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_EXECUTE_COMMAND, rec, 24).status, STATUS_INVALID_PARAMETER);
    auto t = transferRecord("GETFILE a", "", 10);
    // The same for the file name, whose field starts at byte 706; the command before it stays
    // properly terminated.
    std::memset(t.data() + 706, 'y', 690);
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_GET_FILE, t, 24).status, STATUS_INVALID_PARAMETER);
    auto t2 = transferRecord("PUTFILE a", "\\??\\/home/u/a.prg", 10);
    std::vector<uint8_t> shortT(t2.begin(), t2.end() - 1);
    EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_PUT_FILE, shortT, 24).status, STATUS_BUFFER_TOO_SMALL);
    auto d = VqcDecodeIoctl(IOCTL_VLMC_PUT_FILE, t2, 24);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(d.request.fileName, "\\??\\/home/u/a.prg");
}

// Accepted are 0 to 32000 inclusive and, apart from that range, the single value 0xFFFF; its
// neighbour 0xFFFE is refused.
TEST(IoctlDecode, MessageTimeoutBounds) {
    const std::pair<uint16_t, NTSTATUS> cases[] = {
        {0, STATUS_SUCCESS}, {1, STATUS_SUCCESS}, {32000, STATUS_SUCCESS}, {0xFFFF, STATUS_SUCCESS},
        {32001, STATUS_INVALID_PARAMETER}, {0xFFFE, STATUS_INVALID_PARAMETER}, {40000, STATUS_INVALID_PARAMETER},
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_SET_MESSAGE_TIMEOUT, bytesOf(value), 0).status, expected) << value;
}

TEST(IoctlDecode, FastDataIndexAndAxisRanges) {
    for (int32_t index : {-1, 0, 7, 8, 1000000}) {
        const NTSTATUS expected = (index >= 0 && index <= 7) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_FAST_GET_MC_INTEGER, bytesOf(index), 4).status, expected);
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_FAST_GET_HOST_DOUBLE, bytesOf(index), 8).status, expected);
        _VLMC_HOST_INT hi{index, 5};
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_FAST_SET_HOST_INTEGER, bytesOf(hi), 0).status, expected);
        _VLMC_HOST_DBL hd{index, 2.5};
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_FAST_SET_HOST_DOUBLE, bytesOf(hd), 0).status, expected);
    }
    // Only the low 16 bits select the axis. 0x10001 counts as axis 1 and 0x10010 as axis 16, so
    // both are accepted, while 0 and 17 are refused.
    for (uint32_t axis : {0u, 1u, 16u, 17u, 0x10001u, 0x10010u}) {
        const uint16_t low = axis & 0xFFFF;
        const NTSTATUS expected = (low >= 1 && low <= 16) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        EXPECT_EQ(VqcDecodeIoctl(IOCTL_VLMC_FAST_GET_AXIS_DATA, bytesOf(axis), 18).status, expected) << axis;
    }
}

TEST(IoctlDevice, VersionAndAdapterConfig) {
    Rig rig;
    auto v = rig.ioctl(IOCTL_VLMC_GET_VERSION, {}, 64);
    EXPECT_EQ(v.status, STATUS_BUFFER_TOO_SMALL);
    v = rig.ioctl(IOCTL_VLMC_GET_VERSION, {}, 65);
    ASSERT_EQ(v.status, STATUS_SUCCESS);
    // Must be fatal: the memcpy below reads sizeof ver bytes from the output whatever its real
    // length.
    ASSERT_EQ(v.output.size(), 65u);
    _VLMC_VERSION ver;
    std::memcpy(&ver, v.output.data(), sizeof ver);
    EXPECT_EQ(cp(ver.MajorVersion), 5u);
    EXPECT_EQ(cp(ver.MinorVersion), 0u);
    EXPECT_EQ(cp(ver.MinorSubVersion), 1u);
    EXPECT_EQ(cp(ver.BuildType), 'C');
    EXPECT_EQ(std::strlen(ver.BuildTimeStamp), 20u);

    auto c = rig.ioctl(IOCTL_VLMC_GET_ADAPTER_CONFIG, {}, 30);
    ASSERT_EQ(c.output.size(), 30u);
    _VLMC_ADAPTER a;
    std::memcpy(&a, c.output.data(), sizeof a);
    EXPECT_EQ(cp(a.bActive), 1);
    EXPECT_EQ(cp(a.VlmcVersion), 3);
    EXPECT_EQ(cp(a.VlmcProtocol), 2);
    EXPECT_EQ(cp(a.dwDpramMemorySize), 2048u);
    EXPECT_EQ(cp(a.dwBusType), BUS_ISA);
}

TEST(IoctlDevice, MessageTimeoutWordReachesTheCard) {
    Rig rig;
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_SET_MESSAGE_TIMEOUT, bytesOf(uint16_t{32000}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(rig.card.messageTimeoutWord(), 32000);
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_SET_MESSAGE_TIMEOUT, bytesOf(uint16_t{32001}), 0).status, STATUS_INVALID_PARAMETER);
    // The refused 32001 left the earlier value in the card's word, so the range check comes before
    // the write.
    EXPECT_EQ(rig.card.messageTimeoutWord(), 32000);
}

TEST(IoctlDevice, RefusedWhileTheCardIsNotWorking) {
    Rig rig;
    // The rig's handle is still open at this point, so the request is refused because of the
    // device state and not for want of a handle.
    rig.adapter.VqcStopDevice();
    EXPECT_EQ(rig.ioctl(IOCTL_VLMC_RESET, {}, 0).status, STATUS_INVALID_DEVICE_STATE);
    // Zero is STATUS_SUCCESS, so the check on s below proves that VqcOpen sets the status when it
    // returns null.
    NTSTATUS s = 0;
    EXPECT_EQ(rig.adapter.VqcOpen(s), nullptr);
    EXPECT_EQ(s, STATUS_INVALID_DEVICE_STATE);
}
