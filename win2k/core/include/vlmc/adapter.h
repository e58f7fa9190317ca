// One card: the DPRAM mailbox engine (serial numbers, acknowledgements, NULL answers,
// resends, the history of sent messages), the command and file dialogues, event delivery to
// open handles, the watchdog and the fast-data area. It runs over an injected memory window,
// interrupt source and clock, so a driver process can put it behind its I/O control
// dispatcher and tests can run it against the simulated card.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "vlmc/hardware.h"
#include "vlmc/ioctl.h"
#include "vlmc/message.h"
#include "vlmc/vlmcdd.h"

namespace tunedeck::vlmc {

struct AdapterConfig {
    uint32_t deviceNumber = 0;
    int busType = BUS_ISA;
    uint32_t dpramPhysAddress = 0;
    uint8_t interruptLevel = 5;
    uint32_t eventMessagePoolSize = 1000; // MaxEventMessages
    uint32_t promptTimeout = 40000;       // ms, each reply message of a command
    uint32_t cmdAckNakTimeout = 1000;     // ms, the card's acknowledgement of a command
    uint32_t packageTimeout = 1000;       // ms, each file package from the card
    uint32_t ackNakTimeout = 1000;        // ms, the acknowledgement of each package sent
    // Resends of one message the card asks for with NULL_N before the host gives up with
    // NULL_CAN (and fails the waiting request).
    uint32_t maxResends = 5;
    // NULL_N answers in a row the host sends for damaged messages before it answers NULL_CAN.
    uint32_t maxNullN = 5;
    // Run an own interrupt thread; off when the caller calls VqcInterruptService/VqcDpcForIsr.
    bool interruptThread = true;
    int debugLevel = 4;
    std::function<void(const std::string&)> trace; // one line per call, without the newline
};

// A request's late completion (a parked GET_EVENT): status and the output bytes.
using Completion = std::function<void(NTSTATUS status, std::vector<uint8_t> output)>;

struct IoResult {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<uint8_t> output; // its size is the returned length
};

// One open handle of the card.
class OpenInstance {
public:
    bool registered() const;
    size_t queuedEvents() const;
    size_t freeEventItems() const;

private:
    friend class Adapter;
    struct EventItem {
        uint32_t wAdapter = 0;
        uint32_t Length = 0;
        uint8_t Buffer[692] = {};
        char chMessageType = 0;
    };
    struct PendingRequest {
        uint64_t id;
        Completion done;
    };
    mutable std::mutex* lock_ = nullptr; // the card's OpenInstanceLock
    bool fRegistered = false;
    // Items are made as events queue up, up to `capacity`: an open handle that never
    // registers for events costs no pool.
    std::vector<EventItem> pool;
    std::vector<uint32_t> freeList;
    uint32_t capacity = 0;
    std::deque<uint32_t> eventWaitQueue;
    std::deque<PendingRequest> eventRequestQueue;
};

class Adapter {
public:
    Adapter(DpramWindow& window, InterruptSource& interrupts, AdapterConfig config = {},
            clock::Clock& clk = clock::current());
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // Start: probes the DPRAM size, detects the card, resets the mailbox, sends NULL_CAN and
    // starts interrupt handling; the device is WORKING afterwards. Stop undoes it.
    NTSTATUS VqcStartDevice();
    void VqcStopDevice();
    bool cardDetected() const { return detected_; }

    // Create and close of a handle.
    std::shared_ptr<OpenInstance> VqcOpen(NTSTATUS& status);
    NTSTATUS VqcClose(const std::shared_ptr<OpenInstance>& instance);

    // One device I/O control on a handle. `hostFd` is the host file of GET_FILE/PUT_FILE
    // (the caller keeps it open and closes it). A GET_EVENT that finds no event returns
    // STATUS_PENDING and is completed later through `onPending`, or by VqcCancel.
    IoResult deviceControl(OpenInstance& instance, uint32_t code, std::span<const uint8_t> input,
                           uint32_t outputLength, int hostFd = -1, uint64_t requestId = 0,
                           Completion onPending = {});
    IoResult dispatch(OpenInstance& instance, const IoctlRequest& request, int hostFd,
                      uint64_t requestId, Completion onPending);
    // Cancels a parked GET_EVENT; false when it was already completed.
    bool VqcCancel(OpenInstance& instance, uint64_t requestId);

    // Hardware entry points: the interrupt service routine and its deferred routine (the own
    // interrupt thread calls them), and the one-second watchdog tick.
    bool VqcInterruptService();
    void VqcDpcForIsr();
    void VqcWatchdogTimerDpc();
    // True while the one-second watchdog timer should run (some handle is open).
    bool watchdogTimerRunning() const { return timerRunning_.load(); }

    // Diagnostics (traces and tests).
    _ADAPTER_INFO info() const;
    std::vector<uint32_t> historySerials() const; // oldest first
    std::vector<uint32_t> historySendCounts() const;
    uint32_t outgoingCapacity() const { return outgoingCapacity_; }
    uint32_t incomingCapacity() const { return incomingCapacity_; }

    // Checksum of the fast-data blocks: 1 plus the byte sum, 16 bits.
    static uint16_t VqiCalcCsum(const uint8_t* block, uint16_t size);

private:
    struct HistoryItem {
        uint32_t SendCount = 0;
        _DPRAM_MESSAGE DpramMessage{};
    };
    struct ReplyBlock {
        uint32_t ReceiverId = 0;
        uint32_t InterruptCount = 0;
        std::mutex m;
        std::condition_variable cv;
        bool signalled = false;
        bool aborted = false;
        uint8_t AuxBuffer[692] = {};
    };
    struct WaitInfo {
        uint8_t type = 0;
        uint16_t payloadLength = 0;
        uint32_t senderId = 0;
        uint16_t packageNumber = 0;
        uint16_t numberOfPackages = 0;
    };

    // Register access (single bytes; never outside the window).
    uint8_t r8(uint32_t off);
    void w8(uint32_t off, uint8_t v);
    uint16_t r16(uint32_t off);
    uint32_t r32(uint32_t off);
    void w16(uint32_t off, uint16_t v);
    void readBytes(uint32_t off, void* dst, uint32_t n);
    void writeBytes(uint32_t off, const void* src, uint32_t n);
    bool pci() const { return pci_; }

    // Hardware layer.
    void VqcAdapterDetectDpramSize();
    bool VqcAdapterDetect();
    void VqcAdapterInit();
    void VqcAdapterResetInterrupt();
    bool handshake();
    bool settleLocked();
    bool VqcAdapterSendDataMessage(const _DPRAM_MESSAGE& msg);
    bool sendNullLocked(uint8_t code);
    bool VqcAdapterSendNullMessage(uint8_t code, bool acquireLock);
    bool cancelLocked();
    bool VqcAdapterSendNullCancelMessage(bool acquireLock);

    // Message layer.
    bool VqcSendDataMessage(const _DPRAM_MESSAGE& msg);
    bool sendDataMessageLocked(const _DPRAM_MESSAGE& msg);
    void processInterruptLocked();
    void processNullLocked(uint8_t code);
    void resendNewestLocked();
    void answerNullNLocked();
    void takeUnaddressedLocked();
    uint8_t VqcProcessReplyMessage(_DPRAM_MESSAGE& msg);
    NTSTATUS VqcWaitForMessage(ReplyBlock& reply, uint32_t timeoutMs, WaitInfo& info);
    int waitEvent(ReplyBlock& reply, uint32_t timeoutMs);
    void resetEvent(ReplyBlock& reply);
    void addReply(ReplyBlock& reply);
    void removeReply(ReplyBlock& reply);
    void abortWaiterLocked(uint32_t receiverId);
    void buildMessage(_DPRAM_MESSAGE& msg, uint8_t type, const void* payload, uint16_t length,
                      uint32_t senderId, uint32_t receiverId, uint16_t package, uint16_t packages);
    bool beginExchange();
    uint32_t newSenderId();

    // Events.
    void deliverEventLocked(char type, const uint8_t* payload, uint32_t length);
    void flushDeferred();
    IoResult VqcGetEvent(OpenInstance& inst, uint64_t requestId, Completion onPending);
    NTSTATUS VqcRegister(OpenInstance& inst);
    NTSTATUS VqcUnregister(OpenInstance& inst);

    // Dialogues.
    NTSTATUS VqcSendCommand(ReplyBlock& reply, uint32_t senderId, uint32_t& receiverId,
                            const std::string& command, uint16_t limit, std::string& replyText,
                            char& messageType);
    NTSTATUS VqcSendFilePackage(ReplyBlock& reply, uint32_t senderId, uint32_t receiverId,
                                const uint8_t* data, uint16_t length, uint16_t package, uint16_t packages);
    NTSTATUS VqcSendAckNakMessage(uint32_t senderId, uint32_t receiverId, uint8_t ackNak);
    IoResult VqcExecuteCommand(const IoctlRequest& q);
    IoResult VqcGetFile(const IoctlRequest& q, int hostFd);
    IoResult VqcPutFile(const IoctlRequest& q, int hostFd);
    std::vector<uint8_t> makeReply(uint32_t wAdapter, NTSTATUS code, char type, const std::string& text);

    // Fast data.
    bool fastRead(const std::function<bool()>& readValue, const char* what);
    bool hostAreaPresent() const;
    // Writes one slot of a host block between the two message numbers and refreshes the
    // block's check sum, so the card never takes a half-written block. hostSnLock_ held.
    void writeHostSlot(uint32_t slot, const void* value, uint32_t size, uint32_t blockBase,
                       uint32_t blockSize, uint32_t csumOffset);
    bool VqcAdapterFastGetMcOutputs(_VLMC_FAST_MC_OUTPUTS& out);
    bool VqcAdapterFastGetMcInteger(int index, int32_t& value);
    bool VqcAdapterFastGetMcDouble(int index, double& value);
    bool VqcAdapterFastGetAxisData(uint16_t axis, _VLMC_AXIS_DATA& out);
    bool VqcAdapterFastSetSwin(uint32_t value);
    bool VqcAdapterFastGetSwin(uint32_t& value);
    bool VqcAdapterFastSetHostInteger(int index, int32_t value);
    bool VqcAdapterFastGetHostInteger(int index, int32_t& value);
    bool VqcAdapterFastSetHostDouble(int index, double value);
    bool VqcAdapterFastGetHostDouble(int index, double& value);

    NTSTATUS VqcReset();
    void interruptLoop();
    void trace(int level, const std::string& text);

    DpramWindow& win_;
    InterruptSource& irq_;
    AdapterConfig cfg_;
    clock::Clock& clk_;

    _ADAPTER_INFO a_;
    bool pci_ = false;
    bool detected_ = false;
    uint32_t incomingCapacity_ = 0;
    uint32_t outgoingCapacity_ = 0;

    std::mutex mutex_;              // one mailbox dialogue at a time; create and close
    mutable std::mutex deviceLock_; // registers, history, serial numbers
    std::mutex replyLock_;          // replyQueue_
    mutable std::mutex openLock_;   // instances, registration, pools, event queues
    std::mutex hostSnLock_;         // host-to-card fast data

    std::atomic<bool> bDpcStop_{true};
    std::atomic<bool> bEatInterrupts_{false};
    std::atomic<bool> dpcRequested_{false};
    std::atomic<bool> resyncNeeded_{false};
    std::atomic<bool> timerRunning_{false};
    std::atomic<int> state_{STOPPED};
    uint32_t consecutiveNullN_ = 0;
    bool answerPending_ = false; // a NULL_Y posted, not yet seen taken (deviceLock_)

    std::array<HistoryItem, 20> historyItems_{};
    std::deque<uint32_t> historyList_; // oldest first
    std::deque<uint32_t> historyFree_;

    std::list<ReplyBlock*> replyQueue_;
    std::vector<std::shared_ptr<OpenInstance>> instances_; // opening order
    std::vector<std::function<void()>> deferred_;        // completions run without locks
    std::atomic<uint32_t> nextSenderId_{1};

    std::thread irqThread_;
    std::atomic<bool> irqStop_{false};
};

} // namespace tunedeck::vlmc
