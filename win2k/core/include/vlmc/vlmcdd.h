// The card driver's interface shared with the card library: request codes, the packed
// request/reply records (byte layouts bind both sides), status codes and the per-card record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlmc/message.h"

namespace tunedeck::vlmc {

using NTSTATUS = uint32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// STATUS_TIMEOUT and STATUS_PENDING have both top bits clear, so NT_SUCCESS holds for them; code
// that treats a time-out as a failure has to compare with it by name.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102; // 258
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// The top bits are 10, a warning: neither NT_SUCCESS nor NT_ERROR holds, so a cut reply can be
// told from a failed one.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = 0xC000000E;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr NTSTATUS STATUS_DELETE_PENDING = 0xC0000056;
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = 0xC0000904;

constexpr bool NT_SUCCESS(NTSTATUS s) { return static_cast<int32_t>(s) >= 0; }
// Tests the two severity bits: 0xC0000001 >> 30 is 3 and counts as an error, 0x80000005 >> 30 is 2
// and does not. It is therefore not the opposite of NT_SUCCESS.
constexpr bool NT_ERROR(NTSTATUS s) { return (s >> 30) == 3; }

inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr uint32_t METHOD_BUFFERED = 0;
inline constexpr uint32_t FILE_ANY_ACCESS = 0;

// Packs the four parts into one word without masking them, so each must fit its field. For
// VLMC_IOCTL(0x205): 0x22 << 16 is 0x220000, 0x205 << 2 is 0x814, together 0x220814.
constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr uint32_t VLMC_IOCTL(uint32_t function) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

inline constexpr uint32_t IOCTL_VLMC_GET_VERSION = VLMC_IOCTL(0x200);
inline constexpr uint32_t IOCTL_VLMC_GET_ADAPTER_COUNT = VLMC_IOCTL(0x201);
inline constexpr uint32_t IOCTL_VLMC_REGISTER = VLMC_IOCTL(0x202);
inline constexpr uint32_t IOCTL_VLMC_UNREGISTER = VLMC_IOCTL(0x203);
inline constexpr uint32_t IOCTL_VLMC_GET_EVENT = VLMC_IOCTL(0x204);
inline constexpr uint32_t IOCTL_VLMC_EXECUTE_COMMAND = VLMC_IOCTL(0x205);
inline constexpr uint32_t IOCTL_VLMC_GET_FILE = VLMC_IOCTL(0x206);
inline constexpr uint32_t IOCTL_VLMC_PUT_FILE = VLMC_IOCTL(0x207);
inline constexpr uint32_t IOCTL_VLMC_SET_MESSAGE_TIMEOUT = VLMC_IOCTL(0x208);
inline constexpr uint32_t IOCTL_VLMC_RESET = VLMC_IOCTL(0x209);
inline constexpr uint32_t IOCTL_VLMC_GET_ADAPTER_CONFIG = VLMC_IOCTL(0x20A);
inline constexpr uint32_t IOCTL_VLMC_SET_ADAPTER_CONFIG = VLMC_IOCTL(0x20B);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_SWOUT = VLMC_IOCTL(0x20C);
inline constexpr uint32_t IOCTL_VLMC_FAST_SET_SWIN = VLMC_IOCTL(0x20D);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_DOUT = VLMC_IOCTL(0x20E);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_DIN = VLMC_IOCTL(0x20F);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_MC_DOUBLE = VLMC_IOCTL(0x210);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_MC_INTEGER = VLMC_IOCTL(0x211);
inline constexpr uint32_t IOCTL_VLMC_FAST_SET_HOST_DOUBLE = VLMC_IOCTL(0x212);
inline constexpr uint32_t IOCTL_VLMC_FAST_SET_HOST_INTEGER = VLMC_IOCTL(0x213);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_AXIS_DATA = VLMC_IOCTL(0x214);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_SWIN = VLMC_IOCTL(0x215);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_HOST_DOUBLE = VLMC_IOCTL(0x216);
inline constexpr uint32_t IOCTL_VLMC_FAST_GET_HOST_INTEGER = VLMC_IOCTL(0x217);

static_assert(IOCTL_VLMC_GET_VERSION == 0x220800);
static_assert(IOCTL_VLMC_EXECUTE_COMMAND == 0x220814);
static_assert(IOCTL_VLMC_FAST_GET_HOST_INTEGER == 0x22085C);

#pragma pack(push, 1)
// Packed: five 32-bit words and the text give 20 + 690 = 710 bytes. CommandString has the size of
// the largest message payload.
struct _VLMC_COMMAND {
    uint32_t wAdapter;
    uint32_t Flags;
    uint32_t Timeout;
    uint32_t OutputSize;
    uint32_t CommandSize;
    char CommandString[690];
};

struct _VLMC_TRANSFER {
    uint32_t wAdapter;
    uint32_t Flags;
    uint32_t Timeout;
    uint32_t OutputSize;
    char CommandString[690];
    char FileName[690];
};

// Head of the reply; the text follows at OutputString (the head's last byte is the text's
// first), so OutputSize + 14 bytes hold the text and its NUL.
struct _VLMC_REPLY {
    uint32_t wAdapter;
    uint32_t VQErrorCode;
    char MessageType;
    // Unaligned at offset 9 because of the one-byte field before it; copy the record with memcpy
    // as makeReply does rather than pointing into it.
    uint32_t OutputSize;
    char OutputString[1];
};

struct _VLMC_EVENT {
    uint32_t wAdapter;
    uint32_t VQErrorCode;
    uint32_t hWnd;
    uint32_t wLength;
    // Two bytes longer than the largest payload of 690. deliverEventLocked cuts to this size
    // before it copies, and wLength tells how much is filled.
    char Buffer[692];
    char chMessageType;
};

struct _VLMC_ADAPTER {
    uint32_t wAdapter;
    uint32_t dwBusType;
    // Reported as 0 once the watchdog flag bWatchdog is set, else 1.
    int32_t bActive;
    uint32_t dwDpramMemoryBase;
    uint32_t dwDpramMemorySize;
    uint32_t dwIRQ;
    uint32_t dwSerialNumber;
    uint8_t VlmcVersion;
    uint8_t VlmcProtocol;
};

struct _VLMC_VERSION {
    uint32_t SystemSize;
    int32_t NtServerSystem;
    uint32_t NumberProcessors;
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t MinorSubVersion;
    char BuildType;
    char BuildTimeStamp[40];
};

struct _VLMC_HOST_INT {
    int32_t nIndex;
    int32_t nValue;
};

struct _VLMC_HOST_DBL {
    int32_t nIndex;
    double fValue;
};

struct _VLMC_AXIS_DATA {
    double fPfb;
    double fVfb;
    uint16_t nStatus;
};

// Mirrors one axis record in the DPRAM: 18 data bytes, then the checksum over just those 18. Its
// 20 bytes are also the stride from one axis to the next.
struct _VLMC_AXIS_DATA_CSUM {
    _VLMC_AXIS_DATA AxisData;
    uint16_t nCsum;
};

struct _VLMC_FAST_MC_OUTPUTS {
    uint32_t dwSwout;
    uint32_t dwDin;
    uint32_t dwDout;
};
#pragma pack(pop)

static_assert(sizeof(_VLMC_COMMAND) == 710);
static_assert(offsetof(_VLMC_COMMAND, OutputSize) == 12);
static_assert(offsetof(_VLMC_COMMAND, CommandSize) == 16);
static_assert(offsetof(_VLMC_COMMAND, CommandString) == 20);
static_assert(sizeof(_VLMC_TRANSFER) == 1396);
static_assert(offsetof(_VLMC_TRANSFER, CommandString) == 16);
static_assert(offsetof(_VLMC_TRANSFER, FileName) == 706);
static_assert(sizeof(_VLMC_REPLY) == 14);
static_assert(offsetof(_VLMC_REPLY, VQErrorCode) == 4);
static_assert(offsetof(_VLMC_REPLY, MessageType) == 8);
static_assert(offsetof(_VLMC_REPLY, OutputSize) == 9);
static_assert(offsetof(_VLMC_REPLY, OutputString) == 13);
static_assert(sizeof(_VLMC_EVENT) == 709);
static_assert(offsetof(_VLMC_EVENT, wLength) == 12);
static_assert(offsetof(_VLMC_EVENT, Buffer) == 16);
static_assert(offsetof(_VLMC_EVENT, chMessageType) == 708);
static_assert(sizeof(_VLMC_ADAPTER) == 30);
static_assert(offsetof(_VLMC_ADAPTER, bActive) == 8);
static_assert(offsetof(_VLMC_ADAPTER, dwSerialNumber) == 24);
static_assert(offsetof(_VLMC_ADAPTER, VlmcVersion) == 28);
static_assert(offsetof(_VLMC_ADAPTER, VlmcProtocol) == 29);
static_assert(sizeof(_VLMC_VERSION) == 65);
static_assert(offsetof(_VLMC_VERSION, MajorVersion) == 12);
static_assert(offsetof(_VLMC_VERSION, BuildType) == 24);
static_assert(offsetof(_VLMC_VERSION, BuildTimeStamp) == 25);
static_assert(sizeof(_VLMC_HOST_INT) == 8);
static_assert(sizeof(_VLMC_HOST_DBL) == 12);
static_assert(offsetof(_VLMC_HOST_DBL, fValue) == 4);
static_assert(sizeof(_VLMC_AXIS_DATA) == 18);
static_assert(offsetof(_VLMC_AXIS_DATA, nStatus) == 16);
static_assert(sizeof(_VLMC_AXIS_DATA_CSUM) == 20);
static_assert(sizeof(_VLMC_FAST_MC_OUTPUTS) == 12);

inline constexpr uint32_t kReplyHeadSize = 14;
inline constexpr uint32_t kEventItemSize = 712;

// Card's bus types as the system reports them.
inline constexpr uint32_t BUS_ISA = 1;
inline constexpr uint32_t BUS_EISA = 2;
inline constexpr uint32_t BUS_PCI = 5;
inline constexpr uint32_t BUS_ISA_PNP = 14;

// Device states.
enum DeviceState : int { STOPPED = 0, WORKING, PENDING_STOP, PENDING_REMOVE, SURPRISE_REMOVED, REMOVED };

// DPRAM layout (byte offsets in the card's window).
namespace dpram {
inline constexpr uint32_t VERSION = 0x000;
inline constexpr uint32_t PROTOCOL = 0x001;
inline constexpr uint32_t CHECK = 0x002;
inline constexpr uint32_t SWOUT = 0x004;
inline constexpr uint32_t DIN = 0x008;
inline constexpr uint32_t DOUT = 0x00C;
inline constexpr uint32_t AXIS_BASE = 0x010; // axis n at AXIS_BASE + (n - 1) * 20
// Eight 4-byte integers fill 0x150 to 0x16F with their checksum right behind; the eight doubles at
// 0x172 to 0x1B1 follow the same pattern.
inline constexpr uint32_t MC_INT_BASE = 0x150;
inline constexpr uint32_t MC_INT_CSUM = 0x170;
inline constexpr uint32_t MC_DBL_BASE = 0x172;
inline constexpr uint32_t MC_DBL_CSUM = 0x1B2;
// fastRead reads MC_MSG_FIRST before the data and MC_MSG_LAST after it and retries while they
// differ. The addresses run the other way round from the reading order.
inline constexpr uint32_t MC_MSG_LAST = 0x1B4;
inline constexpr uint32_t MC_MSG_FIRST = 0x1B6;
inline constexpr uint32_t HEARTBEAT = 0x1B8;
inline constexpr uint32_t INCOMING = 0x1BA;
// INCOMING plus the header's field offsets: 5 for the length, 11 for the receiver, 19 for the
// payload. They change together with _DPRAM_MESSAGE_HEADER.
inline constexpr uint32_t INCOMING_LENGTH = 0x1BF;
inline constexpr uint32_t INCOMING_RECEIVER = 0x1C5;
inline constexpr uint32_t INCOMING_PAYLOAD = 0x1CD;
inline constexpr uint32_t MESSAGE_TIMEOUT = 0x3FA;
// Exactly 1024 bytes below PROBE_2K, so on a card that repeats its one kilobyte both name the same
// byte.
inline constexpr uint32_t PROBE_1K = 0x3FD;
inline constexpr uint32_t PROBE_2K = 0x7FD;
// From here up to HOST_MSG_LAST the offsets lie in the second kilobyte; hostAreaPresent must hold
// before they are used.
inline constexpr uint32_t HOST_SWIN = 0x4A4;
inline constexpr uint32_t HOST_INT_BASE = 0x4A8;
inline constexpr uint32_t HOST_INT_CSUM = 0x4C8;
inline constexpr uint32_t HOST_DBL_BASE = 0x4CA;
inline constexpr uint32_t HOST_DBL_CSUM = 0x50A;
inline constexpr uint32_t HOST_MSG_FIRST = 0x50C;
inline constexpr uint32_t HOST_MSG_LAST = 0x50E;
// Start of the outgoing message. With 1 KB the incoming area ends here too; with 2 KB the message
// moves behind the host fast data.
inline constexpr uint32_t HOST_AREA_1K = 0x312;
inline constexpr uint32_t HOST_AREA_2K = 0x512;
inline constexpr uint32_t PCI_INT_STATUS = 0xD00;
inline constexpr uint32_t PCI_INT_ENABLE = 0xE00;

// Status bits of HIZ/H2Z/ZIH/Z2H.
inline constexpr uint8_t HANDSHAKE = 0x10;
// Together with HANDSHAKE gives 0x90, a data message waiting; without it the NULL_MASK bits carry
// a one-byte answer.
inline constexpr uint8_t DATA = 0x80;
inline constexpr uint8_t NULL_MASK = 0x60;
inline constexpr uint32_t PCI_INT_REQUEST = 0x10;
} // namespace dpram

// The driver's record of one card: identity, resources, register offsets and the mailbox
// counters. The engine (Adapter) keeps its locks, lists and threads beside it.
struct _ADAPTER_INFO {
    uint32_t DeviceNumber = 0;
    int BusType = BUS_ISA;
    uint32_t BusNumber = 0;
    uint32_t SlotNumber = 0;
    uint32_t AdapterSerialNumber = 0;
    uint32_t DpramPhysAddress = 0;
    uint32_t DpramMemorySize = 0;
    uint32_t ActualDpramSize = 1024;
    uint8_t InterruptLevel = 0;
    uint32_t InterruptCount = 0;
    int State = STOPPED;
    uint8_t VlmcVersion = 0;
    uint8_t VlmcProtocol = 0;
    // Defaults for a 1 KB card: size - 1, size - 7, size - 2 and size - 8.
    // VqcAdapterDetectDpramSize recomputes them, since a 2 KB card has them at the end of its
    // second kilobyte.
    uint32_t H2Z = 0x3FF, HIZ = 0x3F9, Z2H = 0x3FE, ZIH = 0x3F8, HostDataArea = 0x312;
    // Stays set once the heartbeat has stood still; VqcReset or the first VqcOpen clears it.
    uint8_t bWatchdog = 0;
    uint16_t PrevHeartBeat = 0;
    uint32_t EventMessagePoolSize = 1000;
    uint32_t OpenInstanceCount = 0;
    uint32_t RegisteredCount = 0;
    // Serial for the next message sent; it and IncomingSerialNumber go back to 0 at a NULL_CAN
    // from either side.
    uint32_t OutgoingSerialNumber = 0;
    uint32_t IncomingSerialNumber = 0;
    uint32_t HistoryListCount = 0;
    // Milliseconds. waitEvent takes 0 as no time limit, so a 0 here lets a dialogue wait until the
    // card answers or the wait is aborted.
    uint32_t dwPromptTimeout = 40000;
    uint32_t dwCmdAckNakTimeout = 1000;
    uint32_t dwPackageTimeout = 1000;
    uint32_t dwAckNakTimeout = 1000;
};

} // namespace tunedeck::vlmc
