/*
 * Exchanges messages and fast data with one card through its dual-port memory, byte by byte.
 * VqcInterruptService notes an interrupt; VqcDpcForIsr then handles a one-byte answer, wakes the
 * dialogue a reply is meant for, or turns the message into an event for each registered handle.
 * Commands, file packages and ACKs hold mutex_ so that their messages do not mix. Locks are taken
 * in the order mutex_, deviceLock_, then replyLock_ or openLock_, and methods ending in Locked
 * expect deviceLock_ to be held. Completions collect in deferred_ and are run by flushDeferred
 * after deviceLock_ and openLock_ are released.
 */
#include "vlmc/adapter.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tunedeck::vlmc {

static_assert(sizeof(off_t) == 8, "host file offsets must be 64-bit");

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kHandshakePolls = 100000;
// The time those polls are meant to take, twice over: on a loaded machine a poll can take
// many times its microsecond, and a card that is away must not hold the caller (and the
// device lock) for seconds.
constexpr auto kHandshakeTimeBound = std::chrono::microseconds(2 * kHandshakePolls);
// Tries for one awaited message. Each refused, repeated or out-of-order message uses one up and
// the next wait gets the full time-out again, so 1000 ms can become about five seconds.
constexpr int kWaitAttempts = 5;
constexpr int kPackageTries = 5;
constexpr int kFastTries = 30;
constexpr uint16_t kPackageSize = 690;
constexpr const char kRecipientString[] = "New recipient ";
constexpr const char kWatchdogText[] = "Error: watchdog timer is dead\r\n";

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------
// OpenInstance

bool OpenInstance::registered() const {
    std::lock_guard<std::mutex> g(*lock_);
    return fRegistered;
}
size_t OpenInstance::queuedEvents() const {
    std::lock_guard<std::mutex> g(*lock_);
    return eventWaitQueue.size();
}
size_t OpenInstance::freeEventItems() const {
    std::lock_guard<std::mutex> g(*lock_);
    // Slots handed back plus slots not yet created, since the pool grows on demand: with capacity
    // 1000, three slots created and one of them free, 1 + 997 = 998 events can still be queued.
    return freeList.size() + (capacity - pool.size());
}

// ---------------------------------------------------------------------------------------
// Construction, lifecycle

Adapter::Adapter(DpramWindow& window, InterruptSource& interrupts, AdapterConfig config,
                 clock::Clock& clk)
    : win_(window), irq_(interrupts), cfg_(std::move(config)), clk_(clk) {
    VqcInitCrcTable();
    a_.DeviceNumber = cfg_.deviceNumber;
    a_.BusType = cfg_.busType;
    a_.DpramPhysAddress = cfg_.dpramPhysAddress;
    a_.DpramMemorySize = win_.size();
    a_.InterruptLevel = cfg_.interruptLevel;
    a_.EventMessagePoolSize = cfg_.eventMessagePoolSize;
    a_.dwPromptTimeout = cfg_.promptTimeout;
    a_.dwCmdAckNakTimeout = cfg_.cmdAckNakTimeout;
    a_.dwPackageTimeout = cfg_.packageTimeout;
    a_.dwAckNakTimeout = cfg_.ackNakTimeout;
    // Needs the window to reach past PCI_INT_ENABLE (at least 0xE01 bytes); a PCI card with a
    // shorter window is run without the interrupt status and enable registers.
    pci_ = cfg_.busType == static_cast<int>(BUS_PCI) && win_.size() > dpram::PCI_INT_ENABLE;
    // All history slots start out free. Between calls a slot is in exactly one of historyFree_ and
    // historyList_.
    for (uint32_t i = 0; i < historyItems_.size(); ++i) historyFree_.push_back(i);
}

Adapter::~Adapter() { VqcStopDevice(); }

void Adapter::trace(int level, const std::string& text) {
    if (cfg_.trace && level <= cfg_.debugLevel) cfg_.trace("VLMC: " + text);
}

// The order matters: the size probe sets the register offsets that VqcAdapterInit and the NULL_CAN
// use, and the thread starts last. Neither a wrong check byte nor a card that does not take the
// NULL_CAN fails the start; STATUS_UNSUCCESSFUL is returned only for a window below 1024 bytes.
NTSTATUS Adapter::VqcStartDevice() {
    if (win_.size() < 1024) {
        trace(1, "window of " + std::to_string(win_.size()) + " bytes is too small for the card");
        return STATUS_UNSUCCESSFUL;
    }
    {
        std::lock_guard<std::mutex> g(deviceLock_);
        VqcAdapterDetectDpramSize();
        detected_ = VqcAdapterDetect();
        trace(2, detected_ ? "Managed to locate VLMC adapters."
                           : "Did not Manage to locate VLMC adapters(checksum did not match) but continued anyway.");
        VqcAdapterInit();
    }
    // Takes deviceLock_ itself, so the block above has to end first.
    VqcAdapterSendNullCancelMessage(true);
    if (pci()) w8(dpram::PCI_INT_ENABLE, 1);
    state_ = WORKING;
    if (cfg_.interruptThread && !irqThread_.joinable()) {
        irqStop_ = false;
        irqThread_ = std::thread([this] { interruptLoop(); });
    }
    return STATUS_SUCCESS;
}

// Can run twice, as the destructor calls it after an explicit stop: the second time state_ is no
// longer WORKING and the thread has been joined. After a stop and a new start, deferred work stays
// off until the first VqcOpen clears bDpcStop_.
void Adapter::VqcStopDevice() {
    if (pci() && state_ == WORKING) w8(dpram::PCI_INT_ENABLE, 0);
    bDpcStop_ = true;
    state_ = STOPPED;
    if (irqThread_.joinable()) {
        // The flag is set before wake(), so the woken loop sees it and does not wait once more.
        // Not to be called from the interrupt thread, for example by a completion: it would join
        // itself.
        irqStop_ = true;
        irq_.wake();
        irqThread_.join();
    }
}

void Adapter::interruptLoop() {
    // Real time here: the thread only looks at its stop flag between interrupts, and must not
    // move a test's virtual clock.
    while (!irqStop_) {
        // A wake() that falls between the loop's flag test and this wait is not remembered by
        // InterruptLine; the 100 ms limit makes sure the flag is looked at again.
        if (!irq_.wait(clock::system(), std::chrono::steady_clock::now() + 100ms)) continue;
        if (VqcInterruptService() && dpcRequested_) VqcDpcForIsr();
    }
}

_ADAPTER_INFO Adapter::info() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    _ADAPTER_INFO copy = a_;
    copy.State = state_;
    {
        std::lock_guard<std::mutex> o(openLock_);
        copy.OpenInstanceCount = static_cast<uint32_t>(instances_.size());
        uint32_t reg = 0;
        // Reads the flag directly: registered() would lock openLock_ a second time and hang.
        for (auto& i : instances_) reg += i->fRegistered ? 1 : 0;
        copy.RegisteredCount = reg;
    }
    return copy;
}

std::vector<uint32_t> Adapter::historySerials() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    std::vector<uint32_t> v;
    // The braces make a copy: the field is packed, and push_back would otherwise need a reference
    // to an unaligned integer. The oldest message comes first.
    for (auto i : historyList_) v.push_back(uint32_t{historyItems_[i].DpramMessage.Header.SerialNumber});
    return v;
}

std::vector<uint32_t> Adapter::historySendCounts() const {
    std::lock_guard<std::mutex> g(deviceLock_);
    std::vector<uint32_t> v;
    for (auto i : historyList_) v.push_back(historyItems_[i].SendCount);
    return v;
}

// ---------------------------------------------------------------------------------------
// Register access

uint8_t Adapter::r8(uint32_t off) {
    // Offsets outside the window read as 0 and writes to them are dropped, so a register that a
    // small window lacks never reaches the window object.
    if (off >= win_.size()) return 0;
    return win_.read8(off);
}
void Adapter::w8(uint32_t off, uint8_t v) {
    if (off >= win_.size()) return;
    win_.write8(off, v);
}
uint16_t Adapter::r16(uint32_t off) {
    uint16_t lo = r8(off);
    uint16_t hi = r8(off + 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}
uint32_t Adapter::r32(uint32_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(r8(off + i)) << (8 * i);
    return v;
}
void Adapter::w16(uint32_t off, uint16_t v) {
    w8(off, static_cast<uint8_t>(v & 0xFF));
    w8(off + 1, static_cast<uint8_t>(v >> 8));
}
void Adapter::readBytes(uint32_t off, void* dst, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) d[i] = r8(off + i);
}
void Adapter::writeBytes(uint32_t off, const void* src, uint32_t n) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; ++i) w8(off + i, s[i]);
}

// ---------------------------------------------------------------------------------------
// Hardware layer

void Adapter::VqcAdapterDetectDpramSize() {
    a_.ActualDpramSize = 1024;
    // Probe the second kilobyte only when the window has one.
    if (win_.size() >= 2048) {
        // Both probe bytes start at 0. If the second kilobyte only repeats the first, the 0xAA
        // written at 0x7FD also shows up at 0x3FD and the card counts as 1 KB. The second pattern,
        // 0x55, has every bit reversed, so a byte with a stuck bit cannot pass both.
        w8(dpram::PROBE_1K, 0);
        w8(dpram::PROBE_2K, 0);
        w8(dpram::PROBE_2K, 0xAA);
        if (r8(dpram::PROBE_2K) == 0xAA && r8(dpram::PROBE_1K) != 0xAA) {
            w8(dpram::PROBE_2K, 0x55);
            if (r8(dpram::PROBE_2K) == 0x55) a_.ActualDpramSize = 2048;
        }
    }
    const uint32_t size = a_.ActualDpramSize;
    a_.H2Z = size - 1;
    a_.HIZ = size - 7;
    a_.Z2H = size - 2;
    a_.ZIH = size - 8;
    a_.HostDataArea = size == 2048 ? dpram::HOST_AREA_2K : dpram::HOST_AREA_1K;
    // The outgoing message may use the bytes up to the card's status byte; the incoming one
    // the bytes up to the host's message area (1 KB) or the host fast data (2 KB).
    outgoingCapacity_ = std::min<uint32_t>(a_.ZIH - a_.HostDataArea, kMaxMessageLength);
    // Outgoing room is 0x3F8 - 0x312 = 230 bytes with 1 KB, and 742 cut to 711 with 2 KB. Incoming
    // room is 0x312 - 0x1BA = 344 bytes, or 746 cut to 711. Longer messages would run into
    // registers or the neighbouring area, hence the length checks against these two numbers.
    const uint32_t inEnd = size == 2048 ? dpram::HOST_SWIN : dpram::HOST_AREA_1K;
    incomingCapacity_ = std::min<uint32_t>(inEnd - dpram::INCOMING, kMaxMessageLength);
}

// Compares as int, without wrapping to a byte: version 5 and protocol 3 need a check byte of 9,
// and a sum above 255 can never match. Version and protocol are kept even when the test fails.
bool Adapter::VqcAdapterDetect() {
    a_.VlmcVersion = r8(dpram::VERSION);
    a_.VlmcProtocol = r8(dpram::PROTOCOL);
    const int check = r8(dpram::CHECK);
    return check == static_cast<int>(a_.VlmcVersion) + static_cast<int>(a_.VlmcProtocol) + 1;
}

void Adapter::VqcAdapterInit() {
    // The next lines clear H2Z and with it the handshake bit that settleLocked would test, so no
    // NULL_Y is left to wait for.
    answerPending_ = false;
    w8(a_.HIZ, 0);
    w8(a_.H2Z, 0);
    (void)r8(a_.Z2H);
    (void)r8(dpram::VERSION);
    if (pci()) w8(dpram::PCI_INT_ENABLE, 1);
}

// Ends the handling of one interrupt. The value of Z2H is thrown away; the access itself is what
// counts, since registers of the window have side effects. On PCI it also turns the interrupt that
// VqcInterruptService switched off back on.
void Adapter::VqcAdapterResetInterrupt() {
    (void)r8(a_.Z2H);
    if (pci()) w8(dpram::PCI_INT_ENABLE, 1);
}

bool Adapter::handshake() {
    // The card has taken a post when the HANDSHAKE bit in H2Z is clear. The caller keeps
    // deviceLock_ for the whole wait. The loop sleeps before its first look, which is why
    // settleLocked tests the bit itself first.
    const auto deadline = clk_.now() + kHandshakeTimeBound;
    for (uint32_t i = 0; i < kHandshakePolls; ++i) {
        clk_.sleepFor(std::chrono::microseconds(1));
        if (!(r8(a_.H2Z) & dpram::HANDSHAKE)) return true;
        // Every poll: on a busy machine a poll that gives way can take far longer than its
        // microsecond, and the bound must not be overshot by hundreds of them.
        if (clk_.now() >= deadline) break;
    }
    return false;
}

// A NULL_Y answer is posted without waiting for the card to take it: nothing of the dialogue
// depends on when it does, and the host would only wait on the card's side of the exchange
// (a reply delayed by it, a thread kept polling). The next post waits for it instead, before
// it touches the mailbox, so the card still takes every post before the next one. A card
// that never takes it is away: the next post fails with it rather than wait a second time.
bool Adapter::settleLocked() {
    if (!answerPending_) return true;
    // Cleared before the wait, so an answer the card never took fails one post, not all later
    // ones.
    answerPending_ = false;
    if (!(r8(a_.H2Z) & dpram::HANDSHAKE) || handshake()) return true;
    trace(1, "NULL answer " + hex(NULL_Y) + " not taken");
    return false;
}

bool Adapter::VqcAdapterSendDataMessage(const _DPRAM_MESSAGE& msg) {
    const uint16_t len = msg.Header.MessageLength;
    // Refused before settleLocked, so the mailbox is untouched. On a 1 KB card 230 bytes fit,
    // which leaves 230 - 21 = 209 for the payload.
    if (len < kMinMessageLength || len > outgoingCapacity_) {
        trace(1, "message of " + std::to_string(len) + " bytes does not fit the outgoing area of " +
                     std::to_string(outgoingCapacity_));
        return false;
    }
    if (!settleLocked()) return false;
    // The body goes in first and H2Z last: H2Z carries the bit that handshake() then polls, and it
    // must not be set over half a message. 0x90 is DATA with HANDSHAKE.
    writeBytes(a_.HostDataArea, &msg, len);
    w8(a_.HIZ, 0x90);
    w8(a_.H2Z, 0x90);
    (void)r8(dpram::VERSION);
    if (handshake()) return true;
    trace(1, "handshake timed out");
    return false;
}

bool Adapter::sendNullLocked(uint8_t code) {
    if (!settleLocked()) return false;
    // NULL_Y becomes 0x50, NULL_CAN 0x70 and NULL_REP 0x10; the missing DATA bit marks a one-byte
    // answer.
    const uint8_t v = static_cast<uint8_t>(code | dpram::HANDSHAKE);
    w8(a_.HIZ, v);
    w8(a_.H2Z, v);
    (void)r8(dpram::VERSION);
    if (code == NULL_Y) {
        answerPending_ = true;
        return true;
    }
    if (handshake()) return true;
    trace(1, "NULL answer " + hex(code) + " not taken");
    return false;
}

bool Adapter::VqcAdapterSendNullMessage(uint8_t code, bool acquireLock) {
    if (!acquireLock) return sendNullLocked(code);
    std::lock_guard<std::mutex> g(deviceLock_);
    return sendNullLocked(code);
}

bool Adapter::cancelLocked() {
    // While this is set, interrupts are reset and dropped, so nothing the card still sends from
    // the old dialogue is routed.
    bEatInterrupts_ = true;
    const bool ok = sendNullLocked(NULL_CAN);
    bEatInterrupts_ = false;
    // Counters and history are reset even when the card did not take the NULL_CAN. resyncNeeded_
    // then keeps its value, so a resync already due is tried again by the next beginExchange.
    a_.OutgoingSerialNumber = 0;
    a_.IncomingSerialNumber = 0;
    while (!historyList_.empty()) {
        const uint32_t i = historyList_.front();
        historyList_.pop_front();
        historyItems_[i].SendCount = 0;
        historyFree_.push_back(i);
    }
    a_.HistoryListCount = 0;
    consecutiveNullN_ = 0;
    if (ok) resyncNeeded_ = false;
    return ok;
}

bool Adapter::VqcAdapterSendNullCancelMessage(bool acquireLock) {
    if (!acquireLock) return cancelLocked();
    std::lock_guard<std::mutex> g(deviceLock_);
    return cancelLocked();
}

// ---------------------------------------------------------------------------------------
// Message layer

bool Adapter::sendDataMessageLocked(const _DPRAM_MESSAGE& msg) {
    uint32_t item;
    // Without a free slot the oldest message is given up and its slot reused, which leaves
    // HistoryListCount as it is. That message can no longer be resent.
    if (!historyFree_.empty()) {
        item = historyFree_.front();
        historyFree_.pop_front();
        ++a_.HistoryListCount;
    } else {
        item = historyList_.front();
        historyList_.pop_front();
    }
    historyItems_[item].SendCount = 0;
    // Stored before the send and taken out again if it fails; the entry is still the last one
    // then, as deviceLock_ is held throughout.
    historyItems_[item].DpramMessage = msg;
    historyList_.push_back(item);
    if (VqcAdapterSendDataMessage(msg)) return true;
    historyList_.pop_back();
    historyFree_.push_back(item);
    --a_.HistoryListCount;
    // The card may or may not have taken it: the serial numbers are no longer known to agree.
    resyncNeeded_ = true;
    return false;
}

bool Adapter::VqcSendDataMessage(const _DPRAM_MESSAGE& msg) {
    std::lock_guard<std::mutex> g(deviceLock_);
    return sendDataMessageLocked(msg);
}

void Adapter::buildMessage(_DPRAM_MESSAGE& msg, uint8_t type, const void* payload, uint16_t length,
                           uint32_t senderId, uint32_t receiverId, uint16_t package, uint16_t packages) {
    std::memset(&msg, 0, sizeof msg);
    // Takes the next serial number, which is used up even if the message is never sent. Callers
    // hold mutex_ from here to the send, so messages leave in the order of their serials.
    std::lock_guard<std::mutex> g(deviceLock_);
    uint16_t len = length;
    VqcMakeMessage(a_.OutgoingSerialNumber, msg, type, len, senderId, receiverId, package, packages, payload);
}

bool Adapter::beginExchange() {
    // A message the card did not take, or a NULL_REP, leaves the two serial counters out of
    // step; start the next exchange from a clean slate. A card that does not take even the
    // NULL_CAN is away: the exchange fails at once rather than wait out a second handshake.
    if (resyncNeeded_) {
        trace(2, "resynchronising the mailbox with NULL_CAN");
        if (!VqcAdapterSendNullCancelMessage(true)) return false;
    }
    return true;
}

uint32_t Adapter::newSenderId() {
    uint32_t id;
    // Skips 0 when the counter wraps, since 0 is what VqcSendCommand puts in as the receiver of a
    // new command.
    do id = nextSenderId_.fetch_add(1); while (id == 0);
    return id;
}

// Returns whether the interrupt belonged to the card. On PCI a clear request bit means it did not;
// other buses are not asked for that bit, and there a missing handshake gives false.
bool Adapter::VqcInterruptService() {
    if (pci() && !(r32(dpram::PCI_INT_STATUS) & dpram::PCI_INT_REQUEST)) return false;
    const uint8_t zih = r8(a_.ZIH);
    if (!(zih & dpram::HANDSHAKE) || bEatInterrupts_) {
        VqcAdapterResetInterrupt();
        return pci();
    }
    // Stays off until VqcAdapterResetInterrupt turns it on again.
    if (pci()) w8(dpram::PCI_INT_ENABLE, 0);
    if (bDpcStop_) return true;
    // An earlier interrupt still waits for its deferred run. That run reads ZIH itself, so no
    // second one is queued.
    if (dpcRequested_) {
        VqcAdapterResetInterrupt();
        trace(3, "deferred routine overrun");
        return true;
    }
    dpcRequested_ = true;
    return true;
}

void Adapter::VqcDpcForIsr() {
    {
        std::lock_guard<std::mutex> g(deviceLock_);
        // Cleared before the work, so an interrupt arriving during it can request another run.
        dpcRequested_ = false;
        if (bDpcStop_) return;
        ++a_.InterruptCount;
        processInterruptLocked();
    }
    flushDeferred();
}

void Adapter::processInterruptLocked() {
    const uint8_t zih = r8(a_.ZIH);
    if (!(zih & dpram::HANDSHAKE) || bEatInterrupts_) {
        VqcAdapterResetInterrupt();
        return;
    }
    if (!(zih & dpram::DATA)) {
        processNullLocked(static_cast<uint8_t>(zih & dpram::NULL_MASK));
        VqcAdapterResetInterrupt();
        return;
    }
    const uint8_t type = r8(dpram::INCOMING);
    // Messages with the async bit skip the search for a waiter. Others go to the dialogue whose
    // ReceiverId matches, and without a match they are treated as events too.
    if (!(type & MSG_ASYNC_BIT)) {
        const uint32_t receiver = r32(dpram::INCOMING_RECEIVER);
        std::lock_guard<std::mutex> r(replyLock_);
        for (ReplyBlock* b : replyQueue_) {
            if (b->ReceiverId != receiver) continue;
            {
                std::lock_guard<std::mutex> e(b->m);
                ++b->InterruptCount;
                // Only the flag is set; the message stays in the mailbox and, on PCI, the
                // interrupt stays off until VqcProcessReplyMessage reads and answers it.
                b->signalled = true;
            }
            b->cv.notify_all();
            return; // the waiting thread reads, acknowledges and answers it
        }
    }
    takeUnaddressedLocked();
}

void Adapter::takeUnaddressedLocked() {
    _DPRAM_MESSAGE msg{};
    readBytes(dpram::INCOMING, &msg.Header, kHeaderSize);
    const uint16_t n = msg.Header.MessageLength;
    // With an unusable length the message is dropped but acknowledged, and the serial moves on as
    // for a delivered one, so that the card's next message is still the expected one.
    if (n < kMinMessageLength || n > incomingCapacity_) {
        trace(1, "card message with length " + std::to_string(n) + " dropped");
        VqcAdapterResetInterrupt();
        sendNullLocked(NULL_Y);
        ++a_.IncomingSerialNumber;
        return;
    }
    // n counts header, payload and CRC: with n = 31 this reads 12 bytes, 10 of payload and 2 of
    // CRC. VqcCheckMessage then changes MessageLength to 10.
    readBytes(dpram::INCOMING + kHeaderSize, msg.Buffer, n - kHeaderSize);
    if (!VqcCheckMessage(msg)) {
        trace(1, "card message failed its CRC check, not delivered");
        // The incoming serial stays put here, so the message is still accepted when the card
        // repeats it.
        VqcAdapterResetInterrupt();
        answerNullNLocked();
        return;
    }
    // A serial below the expected one was dealt with before. It gets NULL_Y again but makes no
    // second event.
    if (msg.Header.SerialNumber < a_.IncomingSerialNumber) {
        trace(2, "duplicate card message " + std::to_string(msg.Header.SerialNumber) + " not delivered");
        VqcAdapterResetInterrupt();
        sendNullLocked(NULL_Y);
        return;
    }
    deliverEventLocked(static_cast<char>(msg.Header.Type & 0x7F), msg.Buffer, msg.Header.MessageLength);
    VqcAdapterResetInterrupt();
    sendNullLocked(NULL_Y);
    ++a_.IncomingSerialNumber;
    consecutiveNullN_ = 0;
}

void Adapter::answerNullNLocked() {
    // With maxNullN = 3 the first three damaged messages in a row are refused with NULL_N and the
    // fourth cancels the dialogue. An accepted message sets the count back to 0, and so does the
    // cancel.
    if (++consecutiveNullN_ > cfg_.maxNullN) {
        trace(1, "too many damaged card messages, cancelling");
        cancelLocked();
        return;
    }
    sendNullLocked(NULL_N);
}

void Adapter::abortWaiterLocked(uint32_t receiverId) {
    std::lock_guard<std::mutex> r(replyLock_);
    for (ReplyBlock* b : replyQueue_) {
        // A waiter is found by its own sender id, as this is the ReceiverId its replies carry.
        // Setting aborted makes waitEvent return -1.
        if (b->ReceiverId != receiverId) continue;
        {
            std::lock_guard<std::mutex> e(b->m);
            b->aborted = true;
        }
        b->cv.notify_all();
    }
}

void Adapter::resendNewestLocked() {
    if (historyList_.empty()) {
        cancelLocked();
        return;
    }
    HistoryItem& item = historyItems_[historyList_.back()];
    // Counts refusals, not sends: with maxResends = 3 three resends go out and the fourth refusal
    // cancels. The waiter is then aborted so that it does not sit out its time-out.
    if (++item.SendCount > cfg_.maxResends) {
        const uint32_t sender = item.DpramMessage.Header.SenderId;
        trace(1, "message " + std::to_string(item.DpramMessage.Header.SerialNumber) +
                     " refused too often, cancelling");
        cancelLocked();
        abortWaiterLocked(sender);
        return;
    }
    // Posts directly instead of through sendDataMessageLocked, which would enter the same message
    // into the history twice.
    if (!VqcAdapterSendDataMessage(item.DpramMessage)) resyncNeeded_ = true;
}

void Adapter::processNullLocked(uint8_t code) {
    switch (code) {
    // The message stays in the history, where a later NULL_REP can still need it.
    case NULL_Y:
        break;
    case NULL_N:
        resendNewestLocked();
        break;
    case NULL_REP: {
        if (historyList_.empty()) {
            cancelLocked();
            break;
        }
        // The newest message is dropped and its predecessor, now last in the list, is sent again.
        // If the newest was the only one, there is no predecessor and the dialogue is cancelled.
        const uint32_t i = historyList_.back();
        historyList_.pop_back();
        historyItems_[i].SendCount = 0;
        historyFree_.push_back(i);
        --a_.HistoryListCount;
        if (historyList_.empty()) {
            cancelLocked();
            break;
        }
        // The dropped message's serial is already used up, so the counters no longer agree; the
        // next beginExchange clears that with a NULL_CAN.
        resyncNeeded_ = true;
        resendNewestLocked();
        break;
    }
    case NULL_CAN:
        // The card has started over by itself. The host does the same without sending a NULL_CAN
        // of its own.
        while (!historyList_.empty()) {
            const uint32_t i = historyList_.front();
            historyList_.pop_front();
            historyItems_[i].SendCount = 0;
            historyFree_.push_back(i);
        }
        a_.HistoryListCount = 0;
        a_.OutgoingSerialNumber = 0;
        a_.IncomingSerialNumber = 0;
        consecutiveNullN_ = 0;
        resyncNeeded_ = false;
        break;
    }
}

uint8_t Adapter::VqcProcessReplyMessage(_DPRAM_MESSAGE& msg) {
    std::lock_guard<std::mutex> g(deviceLock_);
    const uint8_t zih = r8(a_.ZIH);
    // Needs DATA and HANDSHAKE together. Otherwise 0 is returned, which VqcWaitForMessage takes as
    // a reason to wait again.
    if ((zih & 0x90) != 0x90) {
        VqcAdapterResetInterrupt();
        return 0;
    }
    std::memset(&msg, 0, sizeof msg);
    readBytes(dpram::INCOMING, &msg.Header, kHeaderSize);
    const uint16_t n = msg.Header.MessageLength;
    if (n >= kMinMessageLength && n <= incomingCapacity_)
        readBytes(dpram::INCOMING + kHeaderSize, msg.Buffer, n - kHeaderSize);
    else
        msg.Header.MessageLength = 0; // refused below without reading further
    if (!VqcCheckMessage(msg)) {
        trace(1, "reply refused (length " + std::to_string(n) + " or CRC)");
        VqcAdapterResetInterrupt();
        answerNullNLocked();
        return 0;
    }
    if (msg.Header.Type < MSG_ACKNAK) trace(1, "wrong message type " + std::to_string(msg.Header.Type));
    // With 5 expected: 4 is a repeat and is acknowledged but dropped, 6 means that 5 was missed
    // and is answered with NULL_REP, and 5 itself is taken, with 6 expected next.
    if (msg.Header.SerialNumber < a_.IncomingSerialNumber) {
        VqcAdapterResetInterrupt();
        sendNullLocked(NULL_Y);
        return 0;
    }
    if (msg.Header.SerialNumber > a_.IncomingSerialNumber) {
        VqcAdapterResetInterrupt();
        sendNullLocked(NULL_REP);
        return 0;
    }
    ++a_.IncomingSerialNumber;
    consecutiveNullN_ = 0;
    VqcAdapterResetInterrupt();
    sendNullLocked(NULL_Y);
    return msg.Header.Type;
}

// Returns 1 for a message, 0 for a time-out and -1 for an abort. An abort wins over a message, and
// aborted is left set, so later waits on this block end at once too.
int Adapter::waitEvent(ReplyBlock& reply, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(reply.m);
    auto ready = [&] { return reply.signalled || reply.aborted; };
    if (timeoutMs == 0) {
        while (!ready()) clk_.waitUntil(reply.cv, lk, clk_.now() + std::chrono::hours(1), ready);
    } else {
        clk_.waitUntil(reply.cv, lk, clk_.now() + std::chrono::milliseconds(timeoutMs), ready);
    }
    if (reply.aborted) return -1;
    if (!reply.signalled) return 0;
    reply.signalled = false;
    return 1;
}

void Adapter::resetEvent(ReplyBlock& reply) {
    std::lock_guard<std::mutex> e(reply.m);
    reply.signalled = false;
}

void Adapter::addReply(ReplyBlock& reply) {
    std::lock_guard<std::mutex> r(replyLock_);
    // The queue keeps the bare address, so the block must outlive its entry; each addReply needs a
    // removeReply before the block goes.
    replyQueue_.push_back(&reply);
}

void Adapter::removeReply(ReplyBlock& reply) {
    {
        // With deviceLock_ held, no interrupt can be routed between the removal and the look at
        // the mailbox below.
        std::lock_guard<std::mutex> g(deviceLock_);
        bool unanswered = false;
        {
            std::lock_guard<std::mutex> r(replyLock_);
            replyQueue_.remove(&reply);
            std::lock_guard<std::mutex> e(reply.m);
            unanswered = reply.signalled;
            reply.signalled = false;
        }
        // A message was routed to this waiter after it stopped waiting: nobody else would
        // answer it, so it is taken as an unaddressed one.
        if (unanswered && !bDpcStop_ && (r8(a_.ZIH) & 0x90) == 0x90 &&
            r32(dpram::INCOMING_RECEIVER) == reply.ReceiverId)
            takeUnaddressedLocked();
    }
    flushDeferred();
}

NTSTATUS Adapter::VqcWaitForMessage(ReplyBlock& reply, uint32_t timeoutMs, WaitInfo& info) {
    // Callers compare the first byte with ACK; clearing it keeps an earlier answer from counting
    // for this wait.
    reply.AuxBuffer[0] = 0;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        const int w = waitEvent(reply, timeoutMs);
        if (w == 0) return STATUS_TIMEOUT;
        if (w < 0) return STATUS_UNSUCCESSFUL;
        _DPRAM_MESSAGE msg;
        const uint8_t type = VqcProcessReplyMessage(msg);
        flushDeferred();
        if (type == 0) continue;
        info.type = type;
        info.payloadLength = msg.Header.MessageLength;
        info.senderId = msg.Header.SenderId;
        info.packageNumber = msg.Header.PackageNumber;
        info.numberOfPackages = msg.Header.NumberOfPackages;
        std::memset(reply.AuxBuffer, 0, sizeof reply.AuxBuffer);
        std::memcpy(reply.AuxBuffer, msg.Buffer, info.payloadLength);
        if (msg.Header.ReceiverId != reply.ReceiverId) trace(3, "reply for another receiver id");
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------------------
// Events

void Adapter::deliverEventLocked(char type, const uint8_t* payload, uint32_t length) {
    length = std::min<uint32_t>(length, 692);
    std::lock_guard<std::mutex> o(openLock_);
    if (instances_.empty()) {
        trace(3, "no open handle, message not delivered");
        return;
    }
    for (auto& inst : instances_) {
        if (!inst->fRegistered) continue;
        // An event goes straight to a waiting request or, without one, into the handle's queue. As
        // VqcGetEvent empties the queue before it lets a request wait, a handle does not have both
        // at once.
        if (!inst->eventRequestQueue.empty()) {
            auto req = std::move(inst->eventRequestQueue.front());
            inst->eventRequestQueue.pop_front();
            std::vector<uint8_t> out(sizeof(_VLMC_EVENT), 0);
            _VLMC_EVENT ev{};
            ev.wAdapter = a_.DeviceNumber;
            ev.wLength = length;
            std::memcpy(ev.Buffer, payload, length);
            ev.chMessageType = type;
            std::memcpy(out.data(), &ev, sizeof ev);
            // The completion must not run under deviceLock_ and openLock_, as it may call
            // VqcGetEvent again, so it is parked for flushDeferred.
            deferred_.push_back([done = std::move(req.done), out = std::move(out)]() mutable {
                done(STATUS_SUCCESS, std::move(out));
            });
            continue;
        }
        // Grows by one slot at a time up to the handle's capacity; a failed allocation is treated
        // like a full pool. The event is then lost for this handle while the others still get
        // theirs.
        if (inst->freeList.empty() && inst->pool.size() < inst->capacity) {
            try {
                inst->pool.emplace_back();
                inst->freeList.push_back(uint32_t(inst->pool.size() - 1));
            } catch (const std::bad_alloc&) {
            }
        }
        if (inst->freeList.empty()) {
            trace(2, "event pool exhausted, event lost for one handle");
            continue;
        }
        const uint32_t i = inst->freeList.back();
        inst->freeList.pop_back();
        auto& item = inst->pool[i];
        item.wAdapter = a_.DeviceNumber;
        item.Length = length;
        std::memset(item.Buffer, 0, sizeof item.Buffer);
        std::memcpy(item.Buffer, payload, length);
        item.chMessageType = type;
        inst->eventWaitQueue.push_back(i);
    }
}

// Swaps the list out under the lock and runs it without. VqcSendCommand and VqcSendFilePackage
// come here through VqcWaitForMessage with mutex_ held, so a completion must not start a dialogue,
// open or close a handle: it would wait for its own thread.
void Adapter::flushDeferred() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> o(openLock_);
        run.swap(deferred_);
    }
    for (auto& f : run) f();
}

IoResult Adapter::VqcGetEvent(OpenInstance& inst, uint64_t requestId, Completion onPending) {
    std::unique_lock<std::mutex> o(openLock_);
    if (!inst.fRegistered) return {STATUS_INVALID_DEVICE_REQUEST, {}};
    if (!inst.eventWaitQueue.empty()) {
        const uint32_t i = inst.eventWaitQueue.front();
        inst.eventWaitQueue.pop_front();
        auto& item = inst.pool[i];
        _VLMC_EVENT ev{};
        ev.wAdapter = item.wAdapter;
        ev.wLength = item.Length;
        std::memcpy(ev.Buffer, item.Buffer, item.Length);
        ev.chMessageType = item.chMessageType;
        inst.freeList.push_back(i);
        std::vector<uint8_t> out(sizeof ev);
        std::memcpy(out.data(), &ev, sizeof ev);
        return {STATUS_SUCCESS, std::move(out)};
    }
    // Without a completion nobody could be told later, so the wait is refused instead of queued.
    if (!onPending) return {STATUS_INVALID_PARAMETER, {}};
    inst.eventRequestQueue.push_back({requestId, std::move(onPending)});
    return {STATUS_PENDING, {}};
}

bool Adapter::VqcCancel(OpenInstance& inst, uint64_t requestId) {
    Completion done;
    {
        // Whoever takes a request out of the queue under openLock_ completes it, so each request
        // is completed once. A return of false means that it was no longer queued or never was.
        std::lock_guard<std::mutex> o(openLock_);
        auto& q = inst.eventRequestQueue;
        auto it = std::find_if(q.begin(), q.end(), [&](auto& r) { return r.id == requestId; });
        if (it == q.end()) return false;
        done = std::move(it->done);
        q.erase(it);
    }
    done(STATUS_CANCELLED, {});
    return true;
}

NTSTATUS Adapter::VqcRegister(OpenInstance& inst) {
    std::lock_guard<std::mutex> o(openLock_);
    if (inst.fRegistered) return STATUS_INVALID_DEVICE_REQUEST;
    inst.fRegistered = true;
    return STATUS_SUCCESS;
}

NTSTATUS Adapter::VqcUnregister(OpenInstance& inst) {
    // Pending requests are moved out under the lock and cancelled after it, since their
    // completions may call back. Queued events that were not fetched are discarded and their slots
    // freed.
    std::deque<OpenInstance::PendingRequest> ended;
    {
        std::lock_guard<std::mutex> o(openLock_);
        if (!inst.fRegistered) return STATUS_INVALID_DEVICE_REQUEST;
        inst.fRegistered = false;
        for (auto i : inst.eventWaitQueue) inst.freeList.push_back(i);
        inst.eventWaitQueue.clear();
        ended.swap(inst.eventRequestQueue);
    }
    for (auto& r : ended) r.done(STATUS_CANCELLED, {});
    return STATUS_SUCCESS;
}

std::shared_ptr<OpenInstance> Adapter::VqcOpen(NTSTATUS& status) {
    if (state_ != WORKING) {
        status = STATUS_INVALID_DEVICE_STATE;
        return nullptr;
    }
    std::lock_guard<std::mutex> m(mutex_);
    auto inst = std::make_shared<OpenInstance>();
    inst->lock_ = &openLock_;
    inst->capacity = a_.EventMessagePoolSize;
    size_t count;
    {
        std::lock_guard<std::mutex> o(openLock_);
        instances_.push_back(inst);
        count = instances_.size();
    }
    // The first handle turns deferred work back on and gives the card a clean start: registers
    // cleared, watchdog flag down, serials and history reset by a NULL_CAN. Later opens leave the
    // card alone, so they do not disturb the handles already in use.
    if (count == 1) {
        {
            std::lock_guard<std::mutex> g(deviceLock_);
            dpcRequested_ = false;
            bDpcStop_ = false;
            VqcAdapterInit();
            a_.bWatchdog = 0;
            cancelLocked();
        }
        timerRunning_ = true;
    }
    status = STATUS_SUCCESS;
    return inst;
}

NTSTATUS Adapter::VqcClose(const std::shared_ptr<OpenInstance>& inst) {
    if (!inst) return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> m(mutex_);
    bool last;
    {
        std::lock_guard<std::mutex> o(openLock_);
        last = instances_.size() == 1;
    }
    // Taking deviceLock_ waits for a deferred run in progress; those that follow see bDpcStop_ and
    // return.
    if (last) {
        timerRunning_ = false;
        std::lock_guard<std::mutex> g(deviceLock_);
        bDpcStop_ = true;
    }
    bool registered;
    {
        std::lock_guard<std::mutex> o(openLock_);
        registered = inst->fRegistered;
    }
    if (registered) VqcUnregister(*inst);
    std::lock_guard<std::mutex> o(openLock_);
    instances_.erase(std::remove(instances_.begin(), instances_.end(), inst), instances_.end());
    // A caller may still hold the handle; with no pool and capacity 0 it reports no free slots.
    inst->pool.clear();
    inst->freeList.clear();
    inst->capacity = 0;
    return STATUS_SUCCESS;
}

void Adapter::VqcWatchdogTimerDpc() {
    {
        std::lock_guard<std::mutex> g(deviceLock_);
        if (bDpcStop_) return;
        // The caller's timer sets the pace: the card has to change HEARTBEAT between two calls. An
        // unchanged value reports the watchdog event once; bWatchdog then stays set even if the
        // heartbeat moves again, until VqcReset or the first open clears it.
        const uint16_t hb = r16(dpram::HEARTBEAT);
        if (hb != a_.PrevHeartBeat) {
            a_.PrevHeartBeat = hb;
            return;
        }
        if (a_.bWatchdog) return;
        a_.bWatchdog = 1;
        trace(1, "watchdog fired");
        deliverEventLocked(static_cast<char>(MSG_WATCHDOG),
                           reinterpret_cast<const uint8_t*>(kWatchdogText), sizeof kWatchdogText - 1);
    }
    flushDeferred();
}

NTSTATUS Adapter::VqcReset() {
    std::lock_guard<std::mutex> g(deviceLock_);
    VqcAdapterInit();
    cancelLocked();
    // PrevHeartBeat dates from the last timer call; a different value now shows that the card is
    // running.
    if (r16(dpram::HEARTBEAT) != a_.PrevHeartBeat) a_.bWatchdog = 0;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Dialogues

NTSTATUS Adapter::VqcSendCommand(ReplyBlock& reply, uint32_t senderId, uint32_t& receiverId,
                                 const std::string& command, uint16_t limit, std::string& replyText,
                                 char& messageType) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    bool overflow = false;
    messageType = 'D';
    replyText.clear();
    reply.ReceiverId = senderId;
    resetEvent(reply);
    // Held through the whole dialogue up to the prompt, so no other command or package gets
    // between the command and its replies.
    std::lock_guard<std::mutex> m(mutex_);
    const bool cardTakes = beginExchange();

    // At most 689 characters plus the NUL fill the 690-byte payload; longer texts are cut.
    std::string text = command.substr(0, kMaxPayload - 1);
    _DPRAM_MESSAGE msg;
    buildMessage(msg, MSG_DATA, text.c_str(), static_cast<uint16_t>(text.size() + 1), senderId, 0, 1, 1);
    // Done before the send, so that a quick answer finds the waiter and is not delivered as an
    // event. From here on every way out goes through the label at the end, which removes the block
    // from the queue.
    addReply(reply);
    WaitInfo info;
    if (!cardTakes || !VqcSendDataMessage(msg)) {
        status = STATUS_TIMEOUT;
        goto done;
    }
    {
        NTSTATUS s = VqcWaitForMessage(reply, a_.dwCmdAckNakTimeout, info);
        if (s == STATUS_TIMEOUT) {
            status = STATUS_TIMEOUT;
            goto done;
        }
        // The first reply must be an ACKNAK; ACK and NAK are told apart only in the trace, and
        // both lead on to the loop below.
        if (s != STATUS_SUCCESS || info.type != MSG_ACKNAK) {
            status = STATUS_UNSUCCESSFUL;
            goto done;
        }
        receiverId = info.senderId;
        trace(4, reply.AuxBuffer[0] == ACK ? "command ACK" : "command NAK");
    }
    for (;;) {
        // Each message gets the full prompt time-out, so a long reply may take longer in total.
        // Only MSG_PROMPT ends the loop well; on a time-out or abort the text gathered so far is
        // thrown away.
        NTSTATUS s = VqcWaitForMessage(reply, a_.dwPromptTimeout, info);
        if (s != STATUS_SUCCESS) {
            replyText.clear();
            status = s == STATUS_TIMEOUT ? STATUS_TIMEOUT : STATUS_UNSUCCESSFUL;
            goto done;
        }
        receiverId = info.senderId;
        if (info.type == MSG_PROMPT) break;
        if (info.type == MSG_DATA || info.type == MSG_ERROR) {
            // One error message marks the whole reply; later data messages do not set it back to
            // 'D'.
            if (info.type == MSG_ERROR) messageType = 'E';
            reply.AuxBuffer[691] = 0;
            const size_t textLen = strnlen(reinterpret_cast<const char*>(reply.AuxBuffer), info.payloadLength);
            if (replyText.size() < limit) {
                const size_t take = std::min<size_t>(textLen, limit - replyText.size());
                replyText.append(reinterpret_cast<const char*>(reply.AuxBuffer), take);
            } else {
                overflow = true;
            }
            continue;
        }
        replyText.clear();
        status = STATUS_UNSUCCESSFUL;
        goto done;
    }
    status = overflow ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
done:
    removeReply(reply);
    return status;
}

NTSTATUS Adapter::VqcSendFilePackage(ReplyBlock& reply, uint32_t senderId, uint32_t receiverId,
                                     const uint8_t* data, uint16_t length, uint16_t package,
                                     uint16_t packages) {
    resetEvent(reply);
    bool ok = false;
    {
        // mutex_ is held for one package, not for the whole file, so other dialogues can run
        // between packages.
        std::lock_guard<std::mutex> m(mutex_);
        const bool cardTakes = beginExchange();
        _DPRAM_MESSAGE msg;
        // Built once, so all tries carry the same serial and package number.
        buildMessage(msg, MSG_PACKAGE, data, length, senderId, receiverId, package, packages);
        addReply(reply);
        // The tries are for a package the card refused or did not answer; one it did not
        // take at all (handshake timed out) would meet the same card again.
        for (int t = 0; cardTakes && t < kPackageTries && !ok; ++t) {
            if (!VqcSendDataMessage(msg)) break;
            WaitInfo info;
            const NTSTATUS s = VqcWaitForMessage(reply, a_.dwAckNakTimeout, info);
            if (reply.aborted) break;
            // Anything but an ACK, be it a NAK, a time-out or another type, leads to the next try.
            ok = s == STATUS_SUCCESS && info.type == MSG_ACKNAK && reply.AuxBuffer[0] == ACK;
        }
    }
    removeReply(reply);
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS Adapter::VqcSendAckNakMessage(uint32_t senderId, uint32_t receiverId, uint8_t ackNak) {
    std::lock_guard<std::mutex> m(mutex_);
    // The NULL_CAN that beginExchange may send resets the serials, so it has to come before
    // buildMessage takes one.
    if (!beginExchange()) return STATUS_UNSUCCESSFUL;
    _DPRAM_MESSAGE msg;
    buildMessage(msg, MSG_ACKNAK, &ackNak, 1, senderId, receiverId, 1, 1);
    return VqcSendDataMessage(msg) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

std::vector<uint8_t> Adapter::makeReply(uint32_t wAdapter, NTSTATUS code, char type, const std::string& text) {
    // kReplyHeadSize already counts the first text byte, so a text of 5 characters gives 19 bytes:
    // head at 0 to 12, text at 13 to 17, NUL at 18.
    std::vector<uint8_t> out(kReplyHeadSize + text.size(), 0);
    _VLMC_REPLY head{};
    head.wAdapter = wAdapter;
    head.VQErrorCode = code;
    head.MessageType = type;
    head.OutputSize = static_cast<uint32_t>(text.size());
    std::memcpy(out.data(), &head, offsetof(_VLMC_REPLY, OutputString));
    std::memcpy(out.data() + offsetof(_VLMC_REPLY, OutputString), text.data(), text.size());
    return out; // the byte behind the text is the NUL
}

IoResult Adapter::VqcExecuteCommand(const IoctlRequest& q) {
    auto reply = std::make_unique<ReplyBlock>();
    const uint32_t sender = newSenderId();
    std::string text;
    char type = 'D';
    uint32_t rid = 0;
    const NTSTATUS s = VqcSendCommand(*reply, sender, rid, q.command,
                                      static_cast<uint16_t>(q.outputSize & 0xFFFF), text, type);
    // The request counts as successful when the dialogue ended well, was cut or timed out; the
    // caller finds out which from VQErrorCode. Other failures also fail the request and carry no
    // text.
    if (s == STATUS_SUCCESS || s == STATUS_TIMEOUT || s == STATUS_BUFFER_OVERFLOW)
        return {STATUS_SUCCESS, makeReply(q.wAdapter, s, type, text)};
    return {STATUS_UNSUCCESSFUL, makeReply(q.wAdapter, s, type, "")};
}

namespace {

// Recipient number behind "New recipient " at the start of a transfer reply.
bool VqcGetRecipientNumber(const std::string& reply, uint32_t& recipient) {
    const size_t n = sizeof kRecipientString - 1;
    if (reply.size() < n + 1 || reply.compare(0, n, kRecipientString) != 0) return false;
    size_t i = n;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    bool neg = false;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) neg = reply[i++] == '-';
    uint32_t v = 0;
    while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') v = v * 10 + static_cast<uint32_t>(reply[i++] - '0');
    // A minus sign gives the two's complement: -3 becomes 0xFFFFFFFD.
    recipient = neg ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : v;
    return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n, off_t at, bool positioned) {
    // write and pwrite may take less than asked; the loop goes on with the rest and repeats a call
    // interrupted by a signal (EINTR). The offset matters only when positioned is true.
    while (n > 0) {
        const ssize_t w = positioned ? ::pwrite(fd, p, n, at) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// Reads exactly n bytes at a 64-bit offset; false on error or end of file.
bool readExact(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// Replaces the content of the caller's file by the spooled transfer.
bool copySpoolTo(int spool, off_t length, int target) {
    bool positioned = true;
    if (::ftruncate(target, 0) != 0) {
        if (errno != EINVAL && errno != ESPIPE) return false;
        positioned = false; // a pipe or terminal: just write the bytes in order
    }
    std::vector<uint8_t> buf(64 * 1024);
    off_t at = 0;
    // Copied in pieces of up to 64 KB: a spool of 100000 bytes takes one of 65536 and one of
    // 34464. A failure part way leaves the target incomplete, since it was emptied first.
    while (at < length) {
        const size_t n = static_cast<size_t>(std::min<off_t>(length - at, static_cast<off_t>(buf.size())));
        if (!readExact(spool, buf.data(), n, at)) return false;
        if (!writeAll(target, buf.data(), n, at, positioned)) return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// Closes the descriptor on each way out of VqcGetFile. It must not be copied: both copies would
// close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

IoResult Adapter::VqcGetFile(const IoctlRequest& q, int hostFd) {
    if (hostFd < 0) return {STATUS_INVALID_HANDLE, {}};
    // The card's file is gathered in an anonymous spool and copied over the caller's file
    // only once the whole transfer succeeded, so a failed fetch never destroys it.
    Fd spool;
    spool.fd = ::memfd_create("vlmc-get-file", MFD_CLOEXEC);
    if (spool.fd < 0) return {STATUS_INSUFFICIENT_RESOURCES, {}};

    auto reply = std::make_unique<ReplyBlock>();
    uint32_t sender = newSenderId();
    std::string text;
    char type = 'D';
    uint32_t rid = 0;
    const NTSTATUS s = VqcSendCommand(*reply, sender, rid, q.command,
                                      static_cast<uint16_t>(q.outputSize & 0xFFFF), text, type);
    // STATUS_TIMEOUT is not negative and needs its own test. STATUS_BUFFER_OVERFLOW is negative
    // but does not stop the transfer, as the recipient stands at the start of the text.
    if ((static_cast<int32_t>(s) < 0 && s != STATUS_BUFFER_OVERFLOW) || s == STATUS_TIMEOUT)
        return {STATUS_UNSUCCESSFUL, makeReply(q.wAdapter, s, type, "")};
    uint32_t recipient = 0;
    // No recipient means no transfer: the request succeeds, the card's text goes back to the
    // caller, and VQErrorCode carries the failure.
    if (!VqcGetRecipientNumber(text, recipient)) {
        trace(2, "transfer command named no recipient");
        return {STATUS_SUCCESS, makeReply(q.wAdapter, STATUS_UNSUCCESSFUL, type, text)};
    }

    uint16_t expected = 1;
    off_t position = 0;
    resetEvent(*reply);
    // VqcSendCommand took the block out of the queue. It has to be back before the ACK goes out,
    // because a package can follow at once.
    addReply(*reply);
    uint32_t ackSender = sender;
    VqcSendAckNakMessage(ackSender, recipient, ACK);
    NTSTATUS final = STATUS_SUCCESS;
    bool haveLast = false;
    WaitInfo last;
    do {
        bool done = false;
        for (int t = 0; t < kPackageTries && !done; ++t) {
            WaitInfo info;
            const NTSTATUS w = VqcWaitForMessage(*reply, a_.dwPackageTimeout, info); // resets the event
            if (w == STATUS_TIMEOUT) {
                // Nothing has been received yet, so there is no package to refuse; just wait
                // again.
                if (!haveLast) continue;
                info = last; // judged again: after a package a time-out is answered NAK
            } else if (w != STATUS_SUCCESS) {
                if (reply->aborted) break;
                continue;
            } else {
                haveLast = true;
                last = info;
                ackSender = info.senderId;
            }
            if (info.type != MSG_PACKAGE) continue;
            // Once package 2 has been stored, expected is 3. A time-out then puts package 2 back
            // into info, the numbers differ, and a NAK goes out.
            if (info.packageNumber != expected) {
                VqcSendAckNakMessage(ackSender, recipient, NAK);
                continue;
            }
            // The ACK goes out only after the bytes are stored. If storing fails, a NULL_CAN
            // breaks off the transfer instead.
            if (!writeAll(spool.fd, reply->AuxBuffer, info.payloadLength, position, true)) {
                VqcAdapterSendNullCancelMessage(true);
                final = STATUS_UNSUCCESSFUL;
                break;
            }
            ++expected;
            position += info.payloadLength;
            VqcSendAckNakMessage(ackSender, recipient, ACK);
            done = true;
        }
        if (!done) {
            final = STATUS_UNSUCCESSFUL;
            break;
        }
    } while (last.packageNumber < last.numberOfPackages);
    removeReply(*reply);

    if (final == STATUS_SUCCESS && !copySpoolTo(spool.fd, position, hostFd)) {
        trace(1, "host file could not be written");
        final = STATUS_UNSUCCESSFUL;
    }
    // The request status tells how the transfer went; VQErrorCode holds the result of the command
    // that started it.
    return {final, makeReply(q.wAdapter, s, type, text)};
}

IoResult Adapter::VqcPutFile(const IoctlRequest& q, int hostFd) {
    if (hostFd < 0) return {STATUS_INVALID_HANDLE, {}};
    struct stat st{};
    if (::fstat(hostFd, &st) != 0) return {STATUS_UNSUCCESSFUL, {}};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Package numbers are 16 bits wide, so 65535 packages of 690 bytes, 45219150 bytes, are the
    // limit.
    if (size > 65535ull * kPackageSize) return {STATUS_FILE_TOO_LARGE, {}};
    // Rounds up: 1380 bytes make 2 packages, 1381 make 3 with a single byte in the last. An empty
    // file still sends one package, of length 0.
    const uint16_t packages = static_cast<uint16_t>(std::max<uint64_t>(1, (size + kPackageSize - 1) / kPackageSize));

    auto reply = std::make_unique<ReplyBlock>();
    uint32_t sender = newSenderId();
    std::string text;
    char type = 'D';
    uint32_t rid = 0;
    const NTSTATUS s = VqcSendCommand(*reply, sender, rid, q.command,
                                      static_cast<uint16_t>(q.outputSize & 0xFFFF), text, type);
    if ((static_cast<int32_t>(s) < 0 && s != STATUS_BUFFER_OVERFLOW) || s == STATUS_TIMEOUT)
        return {STATUS_UNSUCCESSFUL, makeReply(q.wAdapter, s, type, "")};
    uint32_t recipient = 0;
    if (!VqcGetRecipientNumber(text, recipient)) {
        trace(2, "transfer command named no recipient");
        return {STATUS_SUCCESS, makeReply(q.wAdapter, STATUS_UNSUCCESSFUL, type, text)};
    }
    // k is wider than the 16-bit package count; with 65535 packages a 16-bit counter would wrap to
    // 0 and never end the loop.
    for (uint32_t k = 1; k <= packages; ++k) {
        const uint64_t offset = static_cast<uint64_t>(k - 1) * kPackageSize;
        const uint16_t len = static_cast<uint16_t>(k < packages ? kPackageSize : size - offset);
        uint8_t data[kPackageSize];
        if (len > 0 && !readExact(hostFd, data, len, static_cast<off_t>(offset))) {
            trace(1, "host file could not be read");
            return {STATUS_UNSUCCESSFUL, makeReply(q.wAdapter, STATUS_UNSUCCESSFUL, type, text)};
        }
        const NTSTATUS p = VqcSendFilePackage(*reply, sender, recipient, data, len,
                                              static_cast<uint16_t>(k), packages);
        // The first package that fails ends the transfer; the card has acknowledged those before
        // it.
        if (p != STATUS_SUCCESS) return {p, makeReply(q.wAdapter, p, type, text)};
    }
    return {STATUS_SUCCESS, makeReply(q.wAdapter, s, type, text)};
}

// ---------------------------------------------------------------------------------------
// Fast data

uint16_t Adapter::VqiCalcCsum(const uint8_t* block, uint16_t size) {
    // Starts at 1, so a block of zeros with a zero checksum does not pass. The largest block
    // summed here, 64 bytes, gives at most 64 * 255 + 1 = 16321, so the sum does not wrap.
    uint16_t sum = 1;
    for (uint16_t i = 0; i < size; ++i) sum = static_cast<uint16_t>(sum + block[i]);
    return sum;
}

// Reads without a lock. An update during the read shows as two different message numbers and is
// tried again, up to 30 times with 5 microseconds between. A bad checksum under equal numbers is
// not retried. The value is written before these tests, so callers must not use it after false.
bool Adapter::fastRead(const std::function<bool()>& readValue, const char* what) {
    uint16_t first = 0, lastNo = 0;
    bool sumOk = false;
    for (int t = 0; t < kFastTries; ++t) {
        if (t > 0) clk_.sleepFor(std::chrono::microseconds(5));
        first = r16(dpram::MC_MSG_FIRST);
        sumOk = readValue();
        lastNo = r16(dpram::MC_MSG_LAST);
        if (first == lastNo) break;
    }
    if (first != lastNo) {
        trace(2, std::string(what) + ": message number mismatch");
        return false;
    }
    if (!sumOk) {
        trace(2, std::string(what) + ": invalid check sum");
        return false;
    }
    return true;
}

bool Adapter::VqcAdapterFastGetMcOutputs(_VLMC_FAST_MC_OUTPUTS& out) {
    return fastRead([&] {
        out.dwSwout = r32(dpram::SWOUT);
        out.dwDin = r32(dpram::DIN);
        out.dwDout = r32(dpram::DOUT);
        return true;
    }, "outputs");
}

bool Adapter::VqcAdapterFastGetMcInteger(int index, int32_t& value) {
    if (index < 0 || index > 7) return false;
    return fastRead([&] {
        uint8_t block[32];
        // The whole block is read because the checksum covers all eight values, not just the one
        // asked for.
        readBytes(dpram::MC_INT_BASE, block, sizeof block);
        std::memcpy(&value, block + 4 * index, 4);
        return VqiCalcCsum(block, sizeof block) == r16(dpram::MC_INT_CSUM);
    }, "MC integer");
}

bool Adapter::VqcAdapterFastGetMcDouble(int index, double& value) {
    if (index < 0 || index > 7) return false;
    return fastRead([&] {
        uint8_t block[64];
        readBytes(dpram::MC_DBL_BASE, block, sizeof block);
        std::memcpy(&value, block + 8 * index, 8);
        return VqiCalcCsum(block, sizeof block) == r16(dpram::MC_DBL_CSUM);
    }, "MC double");
}

bool Adapter::VqcAdapterFastGetAxisData(uint16_t axis, _VLMC_AXIS_DATA& out) {
    // Axes count from 1, so axis 2 is read at 0x010 + 20 = 0x024.
    if (axis < 1 || axis > 16) return false;
    return fastRead([&] {
        uint8_t rec[sizeof(_VLMC_AXIS_DATA_CSUM)];
        readBytes(dpram::AXIS_BASE + (axis - 1u) * 20u, rec, sizeof rec);
        _VLMC_AXIS_DATA_CSUM c;
        std::memcpy(&c, rec, sizeof c);
        out = c.AxisData;
        return VqiCalcCsum(rec, sizeof(_VLMC_AXIS_DATA)) == c.nCsum;
    }, "axis data");
}

bool Adapter::hostAreaPresent() const {
    return a_.ActualDpramSize >= 2048 && win_.size() >= dpram::HOST_MSG_LAST + 2;
}

bool Adapter::VqcAdapterFastSetSwin(uint32_t value) {
    if (!hostAreaPresent()) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    // The counterpart of fastRead: the new number goes into HOST_MSG_FIRST, then the value, then
    // the same number into HOST_MSG_LAST, so the two differ during the write. hostSnLock_ keeps
    // two writers from drawing the same number, which wraps from 65535 to 0.
    const uint16_t n = static_cast<uint16_t>(r16(dpram::HOST_MSG_FIRST) + 1);
    w16(dpram::HOST_MSG_FIRST, n);
    writeBytes(dpram::HOST_SWIN, &value, 4);
    w16(dpram::HOST_MSG_LAST, n);
    return true;
}

bool Adapter::VqcAdapterFastGetSwin(uint32_t& value) {
    if (!hostAreaPresent()) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    value = r32(dpram::HOST_SWIN);
    return true;
}

// Expects hostSnLock_ to be held and a blockSize of at most 64, the size of the local buffer.
void Adapter::writeHostSlot(uint32_t slot, const void* value, uint32_t size, uint32_t blockBase,
                            uint32_t blockSize, uint32_t csumOffset) {
    const uint16_t n = static_cast<uint16_t>(r16(dpram::HOST_MSG_FIRST) + 1);
    w16(dpram::HOST_MSG_FIRST, n);
    writeBytes(slot, value, size);
    uint8_t block[64];
    // Reads the block back after the slot was written, so the checksum covers the new value and
    // its neighbours. It must be in place before HOST_MSG_LAST closes the update.
    readBytes(blockBase, block, blockSize);
    w16(csumOffset, VqiCalcCsum(block, static_cast<uint16_t>(blockSize)));
    w16(dpram::HOST_MSG_LAST, n);
}

bool Adapter::VqcAdapterFastSetHostInteger(int index, int32_t value) {
    if (!hostAreaPresent() || index < 0 || index > 7) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    writeHostSlot(dpram::HOST_INT_BASE + 4u * index, &value, 4, dpram::HOST_INT_BASE, 32,
                  dpram::HOST_INT_CSUM);
    return true;
}

bool Adapter::VqcAdapterFastGetHostInteger(int index, int32_t& value) {
    if (!hostAreaPresent() || index < 0 || index > 7) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    value = static_cast<int32_t>(r32(dpram::HOST_INT_BASE + 4u * index));
    return true;
}

bool Adapter::VqcAdapterFastSetHostDouble(int index, double value) {
    if (!hostAreaPresent() || index < 0 || index > 7) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    writeHostSlot(dpram::HOST_DBL_BASE + 8u * index, &value, 8, dpram::HOST_DBL_BASE, 64,
                  dpram::HOST_DBL_CSUM);
    return true;
}

bool Adapter::VqcAdapterFastGetHostDouble(int index, double& value) {
    if (!hostAreaPresent() || index < 0 || index > 7) return false;
    std::lock_guard<std::mutex> g(hostSnLock_);
    uint8_t b[8];
    readBytes(dpram::HOST_DBL_BASE + 8u * index, b, 8);
    std::memcpy(&value, b, 8);
    return true;
}

// ---------------------------------------------------------------------------------------
// Dispatch

IoResult Adapter::deviceControl(OpenInstance& inst, uint32_t code, std::span<const uint8_t> input,
                                uint32_t outputLength, int hostFd, uint64_t requestId, Completion onPending) {
    // Tested before decoding, so a stopped device answers STATUS_INVALID_DEVICE_STATE even to a
    // malformed request.
    if (state_ != WORKING) return {STATUS_INVALID_DEVICE_STATE, {}};
    IoctlDecodeResult d = VqcDecodeIoctl(code, input, outputLength);
    if (d.status != STATUS_SUCCESS) return {d.status, {}};
    return dispatch(inst, d.request, hostFd, requestId, std::move(onPending));
}

IoResult Adapter::dispatch(OpenInstance& inst, const IoctlRequest& q, int hostFd, uint64_t requestId,
                           Completion onPending) {
    auto bytes = [](const auto& value) {
        std::vector<uint8_t> out(sizeof value);
        std::memcpy(out.data(), &value, sizeof value);
        return out;
    };
    // A failed read returns no bytes, so a default or unchecked value is not passed on.
    auto fast = [&](bool ok, std::vector<uint8_t> out) -> IoResult {
        if (!ok) return {STATUS_UNSUCCESSFUL, {}};
        return {STATUS_SUCCESS, std::move(out)};
    };
    switch (q.code) {
    case IOCTL_VLMC_GET_VERSION: {
        _VLMC_VERSION v{};
        v.MajorVersion = 5;
        v.MinorVersion = 0;
        v.MinorSubVersion = 1;
        v.BuildType = 'C';
        std::snprintf(v.BuildTimeStamp, sizeof v.BuildTimeStamp, "%s %s", __DATE__, __TIME__);
        return {STATUS_SUCCESS, bytes(v)};
    }
    case IOCTL_VLMC_GET_ADAPTER_CONFIG: {
        _VLMC_ADAPTER c{};
        std::lock_guard<std::mutex> g(deviceLock_);
        c.dwBusType = static_cast<uint32_t>(a_.BusType);
        c.bActive = a_.bWatchdog ? 0 : 1;
        c.dwDpramMemoryBase = a_.DpramPhysAddress;
        c.dwDpramMemorySize = a_.DpramMemorySize;
        c.dwIRQ = a_.InterruptLevel;
        c.dwSerialNumber = a_.AdapterSerialNumber;
        c.VlmcVersion = a_.VlmcVersion;
        c.VlmcProtocol = a_.VlmcProtocol;
        return {STATUS_SUCCESS, bytes(c)};
    }
    case IOCTL_VLMC_REGISTER: return {VqcRegister(inst), {}};
    case IOCTL_VLMC_UNREGISTER: return {VqcUnregister(inst), {}};
    // The completion is used only when the status is STATUS_PENDING; otherwise the result is in
    // the return value.
    case IOCTL_VLMC_GET_EVENT: return VqcGetEvent(inst, requestId, std::move(onPending));
    case IOCTL_VLMC_EXECUTE_COMMAND: return VqcExecuteCommand(q);
    case IOCTL_VLMC_GET_FILE: return VqcGetFile(q, hostFd);
    case IOCTL_VLMC_PUT_FILE: return VqcPutFile(q, hostFd);
    case IOCTL_VLMC_SET_MESSAGE_TIMEOUT: {
        std::lock_guard<std::mutex> g(deviceLock_);
        // Written to the card's window only; the driver's own time-outs in a_ stay as they are.
        w16(dpram::MESSAGE_TIMEOUT, q.timeout);
        return {STATUS_SUCCESS, {}};
    }
    case IOCTL_VLMC_RESET: return {VqcReset(), {}};
    case IOCTL_VLMC_FAST_GET_SWOUT:
    case IOCTL_VLMC_FAST_GET_DIN:
    case IOCTL_VLMC_FAST_GET_DOUT: {
        _VLMC_FAST_MC_OUTPUTS o{};
        const bool ok = VqcAdapterFastGetMcOutputs(o);
        const uint32_t v = q.code == IOCTL_VLMC_FAST_GET_SWOUT ? o.dwSwout
                           : q.code == IOCTL_VLMC_FAST_GET_DIN ? o.dwDin
                                                                : o.dwDout;
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_GET_MC_INTEGER: {
        int32_t v = 0;
        const bool ok = VqcAdapterFastGetMcInteger(q.index, v);
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_GET_MC_DOUBLE: {
        double v = 0;
        const bool ok = VqcAdapterFastGetMcDouble(q.index, v);
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_GET_AXIS_DATA: {
        _VLMC_AXIS_DATA v{};
        const bool ok = VqcAdapterFastGetAxisData(q.axis, v);
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_SET_SWIN:
        return {VqcAdapterFastSetSwin(q.u32Value) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, {}};
    case IOCTL_VLMC_FAST_GET_SWIN: {
        uint32_t v = 0;
        const bool ok = VqcAdapterFastGetSwin(v);
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_SET_HOST_INTEGER:
        return {VqcAdapterFastSetHostInteger(q.index, q.intValue) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, {}};
    case IOCTL_VLMC_FAST_GET_HOST_INTEGER: {
        int32_t v = 0;
        const bool ok = VqcAdapterFastGetHostInteger(q.index, v);
        return fast(ok, bytes(v));
    }
    case IOCTL_VLMC_FAST_SET_HOST_DOUBLE:
        return {VqcAdapterFastSetHostDouble(q.index, q.dblValue) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, {}};
    case IOCTL_VLMC_FAST_GET_HOST_DOUBLE: {
        double v = 0;
        const bool ok = VqcAdapterFastGetHostDouble(q.index, v);
        return fast(ok, bytes(v));
    }
    default:
        return {STATUS_INVALID_DEVICE_REQUEST, {}};
    }
}

} // namespace tunedeck::vlmc
