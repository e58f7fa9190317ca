/*
 * Simulates the card end of a dual-port memory link, either over its own memory or over a shared
 * segment another process can open. The host's writes become items in inbound_, which one worker
 * at a time answers with NULL codes and, for commands, with replies queued in outbox_. Queued
 * messages leave one by one, and the next waits until the host has answered the last or the time
 * limit has passed. All state hangs on m_, and methods ending in Locked expect it held. Counters
 * set through the tool interface make the card misbehave on purpose.
 */
#include "sim/card.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/kernel.h"

namespace tunedeck::sim::card {

using namespace std::chrono_literals;
using vlmc::_DPRAM_MESSAGE;

namespace {

constexpr uint32_t kIncoming = 0x1BA;
constexpr uint32_t kHeartbeat = 0x1B8;
constexpr uint32_t kPciStatus = 0xD00;
constexpr uint32_t kPciEnable = 0xE00;
constexpr uint16_t kPackage = 690;
constexpr auto kAckGate = 500ms;      // how long the card waits for the host to take its interrupt
constexpr auto kAnswerLimit = 2000ms; // how long it waits for the host's answer to a message

// The cast to unsigned char matters: isspace is undefined for negative char values. A string of
// blanks gives an empty one.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Passes serial on by reference, so the caller's counter can move with the numbering; the callers
// pass cardOut_, which this code otherwise only skips or resets.
std::vector<uint8_t> build(uint32_t& serial, uint8_t type, const std::vector<uint8_t>& payload,
                           uint32_t sender, uint32_t receiver, uint16_t pkg, uint16_t pkgs) {
    _DPRAM_MESSAGE msg{};
    // len goes in as the payload length and is used after the call as the length of the whole
    // message, so exactly that many bytes of msg are returned.
    uint16_t len = static_cast<uint16_t>(payload.size());
    vlmc::VqcMakeMessage(serial, msg, type, len, sender, receiver, pkg, pkgs, payload.data());
    const auto* p = reinterpret_cast<const uint8_t*>(&msg);
    return std::vector<uint8_t>(p, p + len);
}

} // namespace

// Variables live in the shared map, so a caller that passes its own map sees what commands assign.
// Names are stored in upper case, which makes lookups case-blind; values keep their case.
Responder defaultResponder(std::shared_ptr<std::map<std::string, std::string>> variables) {
    if (!variables) variables = std::make_shared<std::map<std::string, std::string>>();
    // emplace leaves a VER the caller already put in the map untouched.
    variables->emplace("VER", "VLMC SIM 3.20");
    return [variables](const std::string& raw) {
        Reply r;
        const std::string cmd = trim(raw);
        const std::string up = upper(cmd);
        // cmd is already trimmed, so a bare GETFILE has lost its trailing blank, does not match
        // here and ends as an unknown command. The eight characters skipped are the word and its
        // blank; the file name keeps its case.
        if (up.rfind("GETFILE ", 0) == 0 || up.rfind("PUTFILE ", 0) == 0) {
            r.transfer = up[0] == 'G' ? Reply::Transfer::ToHost : Reply::Transfer::FromHost;
            r.file = trim(cmd.substr(8));
            return r;
        }
        // Tested before the assignment, so "?a=b" looks up the name "A=B" instead of setting
        // anything.
        if (!cmd.empty() && cmd[0] == '?') {
            auto it = variables->find(upper(trim(cmd.substr(1))));
            if (it == variables->end())
                r.texts.push_back({'E', "Error: unknown variable"});
            else
                r.texts.push_back({'D', it->second});
            return r;
        }
        // "speed = 5" stores "5" under "SPEED". A line starting with '=' has no name and falls
        // through to the error. A successful assignment returns no text, so the host sees just the
        // acknowledgement and the prompt.
        if (auto eq = cmd.find('='); eq != std::string::npos && eq > 0) {
            (*variables)[upper(trim(cmd.substr(0, eq)))] = trim(cmd.substr(eq + 1));
            return r;
        }
        if (!cmd.empty()) r.texts.push_back({'E', "Error: unknown command"});
        return r;
    };
}

// File transfers are recorded in the transcript and left to the card, which owns the files and the
// package exchange. Other commands, the empty one included, go to execute and its texts are passed
// on in order.
Responder controllerResponder(std::shared_ptr<ControllerCommands> commands) {
    return [commands](const std::string& raw) {
        Reply r;
        const std::string cmd = trim(raw);
        const std::string up = upper(cmd);
        if (up.rfind("GETFILE ", 0) == 0 || up.rfind("PUTFILE ", 0) == 0) {
            commands->transcript()->record(cmd);
            r.transfer = up[0] == 'G' ? Reply::Transfer::ToHost : Reply::Transfer::FromHost;
            r.file = trim(cmd.substr(8));
            return r;
        }
        for (auto& t : commands->execute(cmd)) r.texts.push_back({t.type, t.text});
        return r;
    };
}

// Returns null for a size other than 1024 or 2048. status may be null; when given, it receives the
// result in both cases.
std::shared_ptr<kernel::SharedCard> createSharedWindow(const std::string& name, uint32_t dpramSize,
                                                       uint32_t* status) {
    if (dpramSize != 1024 && dpramSize != 2048) {
        if (status) *status = kernel::STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    kernel::NTSTATUS st = kernel::STATUS_SUCCESS;
    // The last two bytes of the window are named separately, as one-element lists: 2047 and 2046
    // for a 2048-byte window.
    auto card = kernel::SharedCard::create(name, dpramSize, &st, {dpramSize - 1}, {dpramSize - 2});
    if (status) *status = st;
    return card;
}

SharedHostWindow::SharedHostWindow(std::unique_ptr<kernel::MappedWindow> w) : w_(std::move(w)) {}
SharedHostWindow::~SharedHostWindow() = default;
uint32_t SharedHostWindow::size() const { return w_->size(); }
uint8_t SharedHostWindow::read8(uint32_t offset) { return w_->read8(offset); }
void SharedHostWindow::write8(uint32_t offset, uint8_t value) { w_->write8(offset, value); }

// Turns the waits on the source into signals on line_, on a thread of its own, until wait returns
// false.
SharedHostInterrupt::SharedHostInterrupt(std::unique_ptr<kernel::InterruptSource> source)
    : source_(std::move(source)) {
    thread_ = std::thread([this] {
        while (source_->wait()) line_.signal();
    });
}

SharedHostInterrupt::~SharedHostInterrupt() {
    // The wake must come before the join, because the thread may be asleep in wait and would
    // otherwise never end.
    source_->wake();
    thread_.join();
}

// The host's view of a card in the same process. Each access goes through hostRead or hostWrite,
// which take the card's mutex and run the register side effects. It keeps a reference, so it must
// not outlive the card.
class SimCard::Window final : public vlmc::DpramWindow {
public:
    explicit Window(SimCard& c) : c_(c) {}
    uint32_t size() const override { return c_.cfg_.windowSize; }
    uint8_t read8(uint32_t offset) override { return c_.hostRead(offset); }
    void write8(uint32_t offset, uint8_t value) override { c_.hostWrite(offset, value); }

private:
    SimCard& c_;
};

// Any size but 1024 is taken as 2048. A window size of 0 picks the default: 4096 with PCI, which
// leaves room for the registers at 0xD00 and 0xE00, else the DPRAM size.
SimCard::SimCard(Config config) : cfg_(std::move(config)), nextRecipient_(cfg_.firstRecipient) {
    if (cfg_.dpramSize != 1024) cfg_.dpramSize = 2048;
    if (cfg_.windowSize == 0) cfg_.windowSize = cfg_.pci ? 4096 : cfg_.dpramSize;
    mem_.assign(cfg_.dpramSize, 0);
    powerUp();
    window_ = std::make_unique<Window>(*this);
    // Started last, because run uses the members set up above without further checks.
    thread_ = std::thread([this] { run(); });
}

// Window size, DPRAM size and the PCI flag come from the segment, whatever the config says. A null
// segment or another size throws before any thread exists.
SimCard::SimCard(std::shared_ptr<kernel::SharedCard> shared, Config config)
    : cfg_(std::move(config)), nextRecipient_(cfg_.firstRecipient) {
    if (!shared || (shared->windowSize() != 1024 && shared->windowSize() != 2048))
        throw std::invalid_argument("a shared card window is 1024 or 2048 bytes");
    // The window is the DPRAM itself: no PCI registers and no mirror behind it.
    cfg_.dpramSize = shared->windowSize();
    cfg_.windowSize = cfg_.dpramSize;
    cfg_.pci = false;
    shared_ = std::move(shared);
    cardView_ = shared_->cardWindow();
    // Power-up: whatever an earlier run left in the segment is gone.
    for (uint32_t a = 0; a < cfg_.dpramSize; ++a) set(a, 0);
    powerUp();
    window_ = std::make_unique<SharedHostWindow>(shared_->hostWindow());
    // Baseline for the read count: reads made before this point must not pass for an
    // acknowledgement of a later post.
    readRingsAtPost_ = shared_->readRings();
    // The host's acknowledging reads wake the card only while a post of it waits for one.
    shared_->setQuietReads(true);
    thread_ = std::thread([this] { run(); });
    ringThread_ = std::thread([this] { ringLoop(); });
}

// Byte 2 is the sum of bytes 0 and 1 plus 1, modulo 256. Version 3 with protocol 2 gives 6; with
// checkByteMatches off it gives 7, so the host's test of it fails.
void SimCard::powerUp() {
    set(0, cfg_.version);
    set(1, cfg_.protocol);
    set(2, static_cast<uint8_t>(cfg_.version + cfg_.protocol + (cfg_.checkByteMatches ? 1 : 2)));
    responder_ = defaultResponder();
}

// Reads the shared view when there is one, else mem_. There is no range check here or in set;
// getBytes does its own.
uint8_t SimCard::get(uint32_t a) {
    return cardView_ ? cardView_->read8(a) : mem_[a];
}

void SimCard::set(uint32_t a, uint8_t v) {
    if (cardView_)
        cardView_->write8(a, v);
    else
        mem_[a] = v;
}

void SimCard::setBytes(uint32_t a, const void* p, uint32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) set(a + i, b[i]);
}

// Bytes beyond the DPRAM read as 0, so a 1024-byte card can be asked for fields that exist only on
// the larger one.
void SimCard::getBytes(uint32_t a, void* p, uint32_t n) {
    auto* b = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) b[i] = a + i < cfg_.dpramSize ? get(a + i) : 0;
}

// With PCI interrupts disabled nothing is signalled, but pciStatus_ keeps the pending bit and
// hostWrite signals when the host enables them.
void SimCard::raiseHostInterruptLocked() {
    if (shared_)
        shared_->ringHost();
    else if (!cfg_.pci || pciEnable_)
        line_.signal();
}

// The host rang: it read the card's register (acknowledging the card's interrupt) or posted
// into its own. Both are checked on every ring; a ring carries no kind. Whoever calls this
// (the ring thread or the firmware thread) works on what it took itself.
void SimCard::serviceSharedLocked() {
    // A count that differs from the one taken at the last post means the host has read the
    // register since, which is its acknowledgement.
    const uint32_t reads = shared_->readRings();
    if (reads != readRingsAtPost_ && !hostAcked_) {
        hostAcked_ = true;
        cv_.notify_all(); // a post waiting on another thread
    }
    const uint8_t v = get(h2z());
    if ((v & 0x10) && !stuck_) takeHostPostLocked(v);
}

namespace {
// Tells waitHostAckLocked whether it runs on the thread that listens to the doorbell. Waiting on
// cv_ there would block the very thread that has to notice the host's read.
thread_local bool onRingThread = false;
}

// The card's interrupt from the host, taken on this thread, which then does the firmware's
// work itself: a host post is answered without a hand-over to the firmware thread, which
// would cost a second wake-up on every message of a dialogue.
void SimCard::ringLoop() {
    onRingThread = true;
    std::unique_lock<std::mutex> lk(m_);
    while (!stop_) {
        // The count is taken before the work, so a ring that comes during the work differs from
        // seen and the wait below does not sleep through it.
        const uint32_t seen = shared_->cardRings();
        serviceSharedLocked();
        workLocked(lk);
        if (stop_) break;
        lk.unlock();
        // Bounded: a stop that lands between the check above and the sleep is seen when it ends.
        shared_->waitCardRing(seen, 50ms);
        lk.lock();
    }
}

// stop_ is set under the mutex so that no waiter can miss it between its test and its sleep. The
// two condition variables and the doorbell are then all woken, since a thread may be asleep on any
// of them, and both threads are joined before members go away.
SimCard::~SimCard() {
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    workCv_.notify_all();
    if (shared_) shared_->wakeCardWaiters();
    if (ringThread_.joinable()) ringThread_.join();
    thread_.join();
}


// The area runs from 0x1BA to 0x4A4 on a 2048-byte card, 746 bytes, and to 0x312 on a 1024-byte
// one, 344 bytes, capped by the protocol's own maximum.
uint32_t SimCard::maxCardMessage() const {
    const uint32_t end = cfg_.dpramSize == 2048 ? 0x4A4 : 0x312;
    return std::min<uint32_t>(end - kIncoming, vlmc::kMaxMessageLength);
}

// ---------------------------------------------------------------------------------------
// Host side of the window

uint8_t SimCard::hostRead(uint32_t off) {
    std::lock_guard<std::mutex> g(m_);
    // Beyond the window the host reads 0xFF. The PCI status is served a byte at a time, low byte
    // first, so 0xD01 gives bits 8 to 15.
    if (off >= cfg_.windowSize) return 0xFF;
    if (cfg_.pci && off >= kPciStatus && off < kPciStatus + 4) return static_cast<uint8_t>(pciStatus_ >> (8 * (off - kPciStatus)));
    if (cfg_.pci && off == kPciEnable) return pciEnable_;
    if (off >= 0xD00) return 0;
    // Below 0xD00 the DPRAM repeats: on a 2048-byte card offset 0x800 reads byte 0 again. The side
    // effects below therefore also apply to the mirrored addresses.
    const uint32_t a = off % cfg_.dpramSize;
    if (a == z2h()) {
        // Reading the card's register acknowledges its interrupt.
        hostAcked_ = true;
        pciStatus_ &= ~0x10u;
        cv_.notify_all();
    }
    // Returns a number one too high for the next fastBusy_ reads. It then differs from the one at
    // 0x1B6, which looks to the host like an update still in progress.
    if (a == 0x1B4 && fastBusy_ > 0) {
        --fastBusy_;
        return static_cast<uint8_t>(mem_[a] + 1);
    }
    return mem_[a];
}

void SimCard::hostWrite(uint32_t off, uint8_t v) {
    std::lock_guard<std::mutex> g(m_);
    if (off >= cfg_.windowSize) return;
    if (cfg_.pci && off == kPciEnable) {
        const bool was = pciEnable_ != 0;
        pciEnable_ = v;
        // A post made while interrupts were disabled is still pending; signal it at the change
        // from off to on, or the host would not hear of it.
        if (!was && v && (pciStatus_ & 0x10)) line_.signal();
        return;
    }
    if (off >= 0xD00) return;
    const uint32_t a = off % cfg_.dpramSize;
    mem_[a] = v;
    // Only a write to the host's register with the handshake bit 0x10 set counts as a post. While
    // stuck_ is on, the bit stays set and the post is not taken.
    if (a != h2z() || !(v & 0x10) || stuck_) return;
    takeHostPostLocked(v);
}

// The host's write interrupts the card: it takes the message or NULL answer at once and
// acknowledges by clearing the handshake bit.
void SimCard::takeHostPostLocked(uint8_t v) {
    Inbound in{};
    // Bit 0x80 marks a message waiting in the host area; without it bits 0x60 carry the NULL code.
    if (v & 0x80) {
        in.message = true;
        const uint32_t area = hostArea();
        const uint32_t room = zih() - area;
        // The length is the host's own claim, low byte first. It is cut to the space between the
        // area and zih() so the copy stays inside the message area.
        uint32_t len = get(area + 5) | (get(area + 6) << 8);
        len = std::min(len, room);
        in.bytes.resize(len);
        getBytes(area, in.bytes.data(), len);
        _DPRAM_MESSAGE msg{};
        std::memcpy(&msg, in.bytes.data(), std::min(in.bytes.size(), sizeof msg));
        HostItem log;
        log.message = true;
        // Must run before the payload is logged: the check turns MessageLength from the whole
        // length into the payload length. It works on a copy, and in.bytes stays raw for the
        // second check in handleInboundLocked.
        log.crcOk = vlmc::VqcCheckMessage(msg);
        log.type = msg.Header.Type;
        log.serial = msg.Header.SerialNumber;
        log.senderId = msg.Header.SenderId;
        log.receiverId = msg.Header.ReceiverId;
        log.packageNumber = msg.Header.PackageNumber;
        log.numberOfPackages = msg.Header.NumberOfPackages;
        log.payload.assign(msg.Buffer, msg.Buffer + msg.Header.MessageLength);
        hostLog_.push_back(std::move(log));
    } else {
        in.message = false;
        in.code = static_cast<uint8_t>(v & 0x60);
        HostItem item;
        item.message = false;
        item.code = in.code;
        hostLog_.push_back(item);
    }
    inbound_.push_back(std::move(in));
    set(h2z(), static_cast<uint8_t>(v & ~0x10));
    // On a shared window the thread that took it works on it; here the host's thread took it.
    if (!shared_) workCv_.notify_all();
}

// ---------------------------------------------------------------------------------------
// Firmware thread

void SimCard::run() {
    std::unique_lock<std::mutex> lk(m_);
    auto nextBeat = std::chrono::steady_clock::now() + cfg_.heartbeatPeriod;
    while (!stop_) {
        // The 5 ms limit keeps heartbeats, answer timeouts and missed rings served when nobody
        // notifies. The predicate tests working_ so this thread does not spin while the ring
        // thread is busy.
        workCv_.wait_for(lk, 5ms, [&] { return stop_ || (!working_ && hasWorkLocked()); });
        if (stop_) break;
        if (shared_) serviceSharedLocked(); // a ring missed while the card was busy
        const auto now = std::chrono::steady_clock::now();
        if (cfg_.heartbeatPeriod.count() > 0 && now >= nextBeat) {
            // Counted from now, not from the planned time, so beats missed during a long wait are
            // not made up in a burst.
            nextBeat = now + cfg_.heartbeatPeriod;
            if (!heartbeatStopped_) bumpHeartbeatLocked();
        }
        workLocked(lk);
    }
}

// The firmware's work on what is there: the host's posts in order, then the next message
// out. One thread at a time; one that finds another at it leaves the work to it (the other
// loops until nothing is left).
void SimCard::workLocked(std::unique_lock<std::mutex>& lk) {
    // Holding the mutex is not enough, as the waits inside posting release it; working_ keeps a
    // second thread from handling items out of order meanwhile.
    if (working_) return;
    working_ = true;
    busy_ = true;
    do {
        while (!inbound_.empty() && !stop_) {
            Inbound item = std::move(inbound_.front());
            inbound_.pop_front();
            handleInboundLocked(lk, std::move(item));
        }
        // Without this limit a silent host would block outbox_ for good, because nothing is sent
        // while a message awaits its answer.
        if (awaiting_ && std::chrono::steady_clock::now() - awaitingSince_ > kAnswerLimit)
            awaiting_.reset(); // the host gave no answer
        // Sending may release the mutex, so new posts can have arrived by the time it returns; the
        // loop condition picks them up.
        if (!awaiting_ && !outbox_.empty() && !stop_) sendNextLocked(lk);
    } while (!stop_ && !inbound_.empty());
    working_ = false;
    // waitIdle reads busy_, so it stays set while a message is unanswered, and waiters are told
    // after each pass.
    busy_ = hasWorkLocked() || awaiting_.has_value();
    cv_.notify_all();
}

// The card's status byte holds one thing at a time: waits until the host took the last one.
// The ring thread waits on the doorbell itself here; any other thread is woken by it.
void SimCard::waitHostAckLocked(std::unique_lock<std::mutex>& lk) {
    // Returns with hostAcked_ still false when the gate of 500 ms runs out; the caller then posts
    // over the old status.
    if (hostAcked_ || stop_) return;
    if (!shared_) {
        cv_.wait_for(lk, kAckGate, [&] { return hostAcked_ || stop_; });
        return;
    }
    // The host's read rings the card from now on; a read made before is in the count.
    if (ackWaiters_++ == 0) shared_->setQuietReads(false);
    if (onRingThread) {
        const auto end = std::chrono::steady_clock::now() + kAckGate;
        for (;;) {
            // Taken before the check, as in ringLoop, so a ring between the check and the sleep
            // ends the wait at once. The sleep is capped at 50 ms so that stop_ is noticed.
            const uint32_t seen = shared_->cardRings();
            serviceSharedLocked();
            if (hostAcked_ || stop_) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) break;
            lk.unlock();
            shared_->waitCardRing(seen, std::min<std::chrono::nanoseconds>(end - now, 50ms));
            lk.lock();
        }
    } else {
        // The host may have read the register while reads were quiet, which rang nobody, so the
        // count is compared once before sleeping.
        if (shared_->readRings() != readRingsAtPost_) hostAcked_ = true;
        cv_.wait_for(lk, kAckGate, [&] { return hostAcked_ || stop_; });
    }
    // Two threads can wait here at the same time, for instance a worker and a caller of postNull;
    // only the last one out makes reads quiet again.
    if (--ackWaiters_ == 0) shared_->setQuietReads(true);
}

// The order is the contract with the host. The old posting must be taken first, the message must
// be in place before the status bytes announce it, and the interrupt comes last. On a shared
// window the host does not take m_ and could see any intermediate state.
void SimCard::postLocked(std::unique_lock<std::mutex>& lk, uint8_t status, const std::vector<uint8_t>* message) {
    waitHostAckLocked(lk);
    if (message) setBytes(kIncoming, message->data(), static_cast<uint32_t>(message->size()));
    set(zih(), status);
    // Reads of the card's register from here on acknowledge this posting.
    if (shared_) readRingsAtPost_ = shared_->readRings();
    set(z2h(), status);
    // Cleared only after the wait above, so the next post waits for the host to take this one.
    hostAcked_ = false;
    ++posts_;
    pciStatus_ |= 0x10;
    raiseHostInterruptLocked();
}

void SimCard::postNullLocked(std::unique_lock<std::mutex>& lk, uint8_t code) {
    postLocked(lk, static_cast<uint8_t>(code | 0x10), nullptr);
}

// Sends the awaited message, damaged if a counter asks for it. The damage goes into a copy, so a
// resend after NULL_N starts from awaitingClean_ and is intact once the counters are used up. A
// bad length takes precedence, and one posting uses up one counter.
void SimCard::postAwaitingLocked(std::unique_lock<std::mutex>& lk) {
    std::vector<uint8_t> bytes = awaitingClean_;
    if (badLength_ > 0) {
        --badLength_;
        bytes[5] = static_cast<uint8_t>(badLengthValue_);
        bytes[6] = static_cast<uint8_t>(badLengthValue_ >> 8);
    } else if (corruptCrc_ > 0) {
        --corruptCrc_;
        bytes.back() ^= 0x5A;
    }
    awaiting_ = bytes;
    // Set before posting, so time spent waiting for the previous acknowledgement counts towards
    // kAnswerLimit.
    awaitingSince_ = std::chrono::steady_clock::now();
    // 0x90 is the message bit 0x80 together with the handshake bit 0x10.
    postLocked(lk, 0x90, &bytes);
}

void SimCard::sendNextLocked(std::unique_lock<std::mutex>& lk) {
    Out o = std::move(outbox_.front());
    outbox_.pop_front();
    // The message itself still goes out; only a number is skipped. With cardOut_ at 4 the host
    // receives number 5 and finds a gap.
    if (lose_ > 0) {
        --lose_;
        ++cardOut_; // a message with this number went missing on the way
    }
    awaitingClean_ = build(cardOut_, o.type, o.payload, o.senderId, o.receiverId, o.package, o.packages);
    awaitingIsDuplicate_ = false;
    postAwaitingLocked(lk);
}

// Drops the unanswered message, the queued ones and both transfers, and starts both counters at 0.
// Files and inbound posts stay.
void SimCard::resetProtocolLocked() {
    cardOut_ = 0;
    cardIn_ = 0;
    awaiting_.reset();
    awaitingIsDuplicate_ = false;
    outbox_.clear();
    get_.reset();
    put_.reset();
}

void SimCard::handleAnswerLocked(std::unique_lock<std::mutex>& lk, uint8_t code) {
    // A cancel applies even when no message is outstanding; the other codes mean nothing without
    // one and are ignored below.
    if (code == vlmc::NULL_CAN) {
        resetProtocolLocked();
        return;
    }
    if (!awaiting_) return;
    switch (code) {
    case vlmc::NULL_Y:
        // Sends the accepted message once more with its old serial number. awaitingIsDuplicate_
        // keeps the host's answer to the copy from triggering another, so duplicate_ counts
        // messages.
        if (duplicate_ > 0 && !awaitingIsDuplicate_) {
            --duplicate_;
            awaitingIsDuplicate_ = true;
            awaiting_ = awaitingClean_;
            awaitingSince_ = std::chrono::steady_clock::now();
            postLocked(lk, 0x90, &awaitingClean_);
            return;
        }
        awaiting_.reset();
        break;
    case vlmc::NULL_N:
        postAwaitingLocked(lk);
        break;
    case vlmc::NULL_REP: {
        // The host missed a number: start both counters again and send this one anew.
        postNullLocked(lk, vlmc::NULL_CAN);
        cardOut_ = 0;
        cardIn_ = 0;
        _DPRAM_MESSAGE msg{};
        std::memcpy(&msg, awaitingClean_.data(), awaitingClean_.size());
        // No check has run on these bytes, so MessageLength is still the whole length and the
        // overhead must come off. In handleHostMessageLocked the same field is already the payload
        // length.
        std::vector<uint8_t> payload(msg.Buffer, msg.Buffer + (msg.Header.MessageLength - vlmc::kMinMessageLength));
        // Built with cardOut_ at 0, so the resent message carries the first number of the new
        // count. Unlike a cancel, the queue behind it is kept.
        awaitingClean_ = build(cardOut_, msg.Header.Type, payload, msg.Header.SenderId, msg.Header.ReceiverId,
                               msg.Header.PackageNumber, msg.Header.NumberOfPackages);
        postAwaitingLocked(lk);
        break;
    }
    }
}

// The tests go from forced refusals to real ones. A refused message leaves cardIn_ alone, so the
// host can repeat it under the same number and still have it accepted.
void SimCard::handleInboundLocked(std::unique_lock<std::mutex>& lk, Inbound item) {
    if (!item.message) {
        handleAnswerLocked(lk, item.code);
        return;
    }
    _DPRAM_MESSAGE msg{};
    std::memcpy(&msg, item.bytes.data(), std::min(item.bytes.size(), sizeof msg));
    const bool ok = vlmc::VqcCheckMessage(msg);

    if (nullNStorm_ > 0) {
        --nullNStorm_;
        postNullLocked(lk, vlmc::NULL_N);
        return;
    }
    if (!ok) {
        postNullLocked(lk, vlmc::NULL_N);
        return;
    }
    if (forceRep_ > 0) {
        --forceRep_;
        postNullLocked(lk, vlmc::NULL_REP);
        return;
    }
    // With cardIn_ at 5, number 4 is a repeat and is acknowledged without running it again, 5 is
    // accepted and moves the counter to 6, and 7 shows a gap and is answered with NULL_REP.
    if (msg.Header.SerialNumber < cardIn_) {
        postNullLocked(lk, vlmc::NULL_Y);
        // A package sent again because its acknowledgement went missing: acknowledge again.
        if (msg.Header.Type == vlmc::MSG_PACKAGE && put_ && put_->recipient == msg.Header.ReceiverId &&
            msg.Header.PackageNumber + 1 == put_->expected) {
            const uint8_t ack = vlmc::ACK;
            outbox_.push_back({vlmc::MSG_ACKNAK, {ack}, put_->recipient, msg.Header.SenderId});
        }
        return;
    }
    if (msg.Header.SerialNumber > cardIn_) {
        postNullLocked(lk, vlmc::NULL_REP);
        return;
    }
    ++cardIn_;
    // This confirms receipt only. The replies are queued and leave later through workLocked.
    postNullLocked(lk, vlmc::NULL_Y);
    handleHostMessageLocked(msg);
}

// Splits text so that each piece, its closing zero and the message overhead fit the area. A text
// of exactly room characters makes one message, five more make two. The loop tests at the end, so
// an empty text still sends one message holding just the zero.
void SimCard::queueTextLocked(uint8_t type, const std::string& text, uint32_t receiver) {
    // Long texts go out in pieces that fit the card's message area.
    const size_t room = maxCardMessage() - vlmc::kMinMessageLength - 1;
    size_t at = 0;
    do {
        const std::string piece = text.substr(at, room);
        std::vector<uint8_t> payload(piece.begin(), piece.end());
        payload.push_back(0);
        outbox_.push_back({type, std::move(payload), 1, receiver});
        at += room;
    } while (at < text.size());
}

void SimCard::handleHostMessageLocked(const _DPRAM_MESSAGE& msg) {
    const uint8_t type = msg.Header.Type;
    const uint16_t n = msg.Header.MessageLength; // payload length after the check
    if (type == vlmc::MSG_DATA) {
        // NULL_Y has already gone out, so the host knows the command arrived but gets no ACK, text
        // or prompt.
        if (silent_) return;
        const auto* p = reinterpret_cast<const char*>(msg.Buffer);
        // The payload need not end in a zero, so the search for one stops at n.
        const std::string command(p, strnlen(p, n));
        const uint32_t host = msg.Header.SenderId;
        // Called with m_ held: a responder must not call the card's public methods that lock it,
        // or it deadlocks. An empty responder gives a plain ACK and prompt.
        Reply r = responder_ ? responder_(command) : Reply{};
        // A NAK changes only this answer. The command has already run, and its texts, transfer and
        // prompt still follow.
        const uint8_t ack = (r.nak || nak_) ? vlmc::NAK : vlmc::ACK;
        outbox_.push_back({vlmc::MSG_ACKNAK, {ack}, 1, host});
        if (r.transfer == Reply::Transfer::ToHost) {
            auto it = files_.find(r.file);
            if (it == files_.end()) {
                queueTextLocked(vlmc::MSG_ERROR, "Error: file not found", host);
            } else {
                // Only prepares the transfer and tells the host the new recipient number. No
                // package is sent until the host sends an ACK to that number; a new GETFILE
                // replaces a transfer in progress.
                GetTransfer g;
                g.recipient = nextRecipient_++;
                g.hostSender = host;
                g.data = it->second;
                // Rounds up to packages of 690 bytes: 1400 bytes make three, of 690, 690 and 20.
                // An empty file still makes one package, so the host has something to end on.
                g.packages = static_cast<uint16_t>(std::max<size_t>(1, (g.data.size() + kPackage - 1) / kPackage));
                queueTextLocked(vlmc::MSG_DATA, "New recipient " + std::to_string(g.recipient), host);
                get_ = std::move(g);
            }
        } else if (r.transfer == Reply::Transfer::FromHost) {
            PutTransfer t;
            t.recipient = nextRecipient_++;
            t.name = r.file;
            queueTextLocked(vlmc::MSG_DATA, "New recipient " + std::to_string(t.recipient), host);
            put_ = std::move(t);
        }
        for (auto& t : r.texts) queueTextLocked(t.type == 'E' ? vlmc::MSG_ERROR : vlmc::MSG_DATA, t.text, host);
        std::vector<uint8_t> prompt(cfg_.prompt.begin(), cfg_.prompt.end());
        prompt.push_back(0);
        outbox_.push_back({vlmc::MSG_PROMPT, std::move(prompt), 1, host});
        return;
    }
    // The host drives the download: its first ACK brings package 1, each further ACK the next one,
    // and a NAK the current one again. A NAK before the first package has no effect.
    if (type == vlmc::MSG_ACKNAK && get_ && msg.Header.ReceiverId == get_->recipient && n >= 1) {
        GetTransfer& g = *get_;
        auto sendPackage = [&](uint16_t number) {
            // A negative stallAfter_ means no stall. With 2, packages 1 and 2 go out and 3 is
            // silently held back, although current has moved on.
            if (stallAfter_ >= 0 && number > stallAfter_) return;
            // Packages count from 1. Package 3 of a 1400-byte file starts at 1380 and has 20
            // bytes.
            const size_t at = static_cast<size_t>(number - 1) * kPackage;
            const size_t len = std::min<size_t>(kPackage, g.data.size() - std::min(at, g.data.size()));
            std::vector<uint8_t> payload(g.data.begin() + at, g.data.begin() + at + len);
            outbox_.push_back({vlmc::MSG_PACKAGE, std::move(payload), g.recipient, g.hostSender, number, g.packages});
        };
        if (msg.Buffer[0] == vlmc::ACK) {
            if (g.current >= g.packages) {
                get_.reset(); // the last package was taken
                return;
            }
            // With repeatPackage_ at 2, the ACK for package 2 moves current to 3 but sends 2
            // again. A NAK from the host then brings 3. Setting it to -1 makes this happen once.
            if (repeatPackage_ >= 1 && g.current == repeatPackage_) {
                repeatPackage_ = -1;
                ++g.current;
                sendPackage(static_cast<uint16_t>(g.current - 1)); // a stale package first
                return;
            }
            ++g.current;
            sendPackage(g.current);
        } else if (g.current > 0) {
            sendPackage(g.current);
        }
        return;
    }
    if (type == vlmc::MSG_PACKAGE && put_ && msg.Header.ReceiverId == put_->recipient) {
        PutTransfer& t = *put_;
        uint8_t answer = vlmc::NAK;
        // Packages are appended strictly in order. Any other number is answered with NAK and
        // stores nothing, so data has neither gaps nor repeats.
        if (msg.Header.PackageNumber == t.expected) {
            t.data.insert(t.data.end(), msg.Buffer, msg.Buffer + n);
            ++t.expected;
            answer = vlmc::ACK;
        }
        outbox_.push_back({vlmc::MSG_ACKNAK, {answer}, t.recipient, msg.Header.SenderId});
        // The file becomes visible under its name only with the last package; until then file()
        // returns what was there before.
        if (answer == vlmc::ACK && msg.Header.PackageNumber == msg.Header.NumberOfPackages) {
            files_[t.name] = t.data;
            // Keep the record so a package sent again is still acknowledged.
        }
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Test and tool interface

void SimCard::setResponder(Responder r) {
    std::lock_guard<std::mutex> g(m_);
    responder_ = std::move(r);
}

void SimCard::setFile(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(m_);
    files_[name] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> SimCard::file(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

// Marks the message as unasked by setting bit 0x80 in its type and addresses receiver 0. Unlike
// queueTextLocked it does not split, so the text with its zero must fit one message.
void SimCard::sendAsync(char type, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    outbox_.push_back({static_cast<uint8_t>(static_cast<uint8_t>(type) | 0x80), std::move(payload), 1, 0});
    busy_ = true;
    workCv_.notify_all();
}

void SimCard::sendMessage(char type, const std::string& text, uint32_t receiverId) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    outbox_.push_back({static_cast<uint8_t>(type), std::move(payload), 1, receiverId});
    busy_ = true;
    workCv_.notify_all();
}

// Runs on the caller's thread and can block it for up to the acknowledgement gate. Sending a
// cancel also resets the card's own state, so both ends can start again from number 0.
void SimCard::postNull(uint8_t code) {
    std::unique_lock<std::mutex> lk(m_);
    if (code == vlmc::NULL_CAN) resetProtocolLocked();
    postNullLocked(lk, code);
}

void SimCard::beat() {
    std::lock_guard<std::mutex> g(m_);
    if (heartbeatStopped_) return;
    bumpHeartbeatLocked();
}

// Low byte first, and 65535 wraps to 0.
void SimCard::bumpHeartbeatLocked() {
    const uint16_t hb = static_cast<uint16_t>((get(kHeartbeat) | (get(kHeartbeat + 1) << 8)) + 1);
    set(kHeartbeat, static_cast<uint8_t>(hb));
    set(kHeartbeat + 1, static_cast<uint8_t>(hb >> 8));
}

uint16_t SimCard::heartbeat() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<uint16_t>(get(kHeartbeat) | (get(kHeartbeat + 1) << 8));
}

void SimCard::writeFastLocked(uint32_t off, const void* p, uint32_t n) {
    setBytes(off, p, n);
}

// Brackets each change of the fast data together with endFastLocked. The new number is written at
// 0x1B6 first and at 0x1B4 last, so a host that finds the two different knows it has read a
// half-written block.
void SimCard::beginFastLocked() {
    ++fastNumber_;
    writeFastLocked(0x1B6, &fastNumber_, 2);
}

void SimCard::endFastLocked() {
    // Each sum starts at 1, so a block of zeros has the sum 1 and not 0. The sum covers the bytes
    // just before it, wraps at 16 bits, and a forced fault adds one more.
    uint16_t sum = 1;
    for (uint32_t i = 0; i < 32; ++i) sum = static_cast<uint16_t>(sum + get(0x150 + i));
    if (fastBadSum_) ++sum;
    writeFastLocked(0x170, &sum, 2);
    sum = 1;
    for (uint32_t i = 0; i < 64; ++i) sum = static_cast<uint16_t>(sum + get(0x172 + i));
    if (fastBadSum_) ++sum;
    writeFastLocked(0x1B2, &sum, 2);
    // Sixteen axis blocks of 20 bytes each, 18 of data and 2 of sum, fill 0x010 up to the integers
    // at 0x150.
    for (int axis = 0; axis < 16; ++axis) {
        const uint32_t base = 0x010 + axis * 20u;
        sum = 1;
        for (uint32_t i = 0; i < 18; ++i) sum = static_cast<uint16_t>(sum + get(base + i));
        if (fastBadSum_) ++sum;
        writeFastLocked(base + 18, &sum, 2);
    }
    writeFastLocked(0x1B4, &fastNumber_, 2);
}

void SimCard::setOutputs(uint32_t swout, uint32_t din, uint32_t dout) {
    std::lock_guard<std::mutex> g(m_);
    beginFastLocked();
    writeFastLocked(0x004, &swout, 4);
    writeFastLocked(0x008, &din, 4);
    writeFastLocked(0x00C, &dout, 4);
    endFastLocked();
}

void SimCard::setMcInteger(int index, int32_t value) {
    std::lock_guard<std::mutex> g(m_);
    beginFastLocked();
    // The mask keeps the write inside the eight slots: index 8 lands on slot 0.
    writeFastLocked(0x150 + 4u * (index & 7), &value, 4);
    endFastLocked();
}

void SimCard::setMcDouble(int index, double value) {
    std::lock_guard<std::mutex> g(m_);
    beginFastLocked();
    writeFastLocked(0x172 + 8u * (index & 7), &value, 8);
    endFastLocked();
}

void SimCard::setAxis(int axis, double pfb, double vfb, uint16_t status) {
    std::lock_guard<std::mutex> g(m_);
    // Axes count from 1: axis 2 starts at 0x024. The mask wraps others, so 17 is axis 1 and 0 is
    // axis 16.
    const uint32_t base = 0x010 + 20u * static_cast<uint32_t>((axis - 1) & 15);
    beginFastLocked();
    writeFastLocked(base, &pfb, 8);
    writeFastLocked(base + 8, &vfb, 8);
    writeFastLocked(base + 16, &status, 2);
    endFastLocked();
}

// Copies byte by byte, since offsets such as 0x4CA are not aligned for a double. On a 1024-byte
// card, offsets past the end give 0.
template <typename T>
T SimCard::loadAt(uint32_t off) {
    T v{};
    getBytes(off, &v, sizeof v);
    return v;
}

uint32_t SimCard::hostSwin() {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<uint32_t>(0x4A4);
}
int32_t SimCard::hostInteger(int index) {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<int32_t>(0x4A8 + 4u * (index & 7));
}
double SimCard::hostDouble(int index) {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<double>(0x4CA + 8u * (index & 7));
}
uint16_t SimCard::hostNumberFirst() {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<uint16_t>(0x50C);
}
uint16_t SimCard::hostNumberLast() {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<uint16_t>(0x50E);
}
uint16_t SimCard::hostIntegerChecksum() {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<uint16_t>(0x4C8);
}
uint16_t SimCard::messageTimeoutWord() {
    std::lock_guard<std::mutex> g(m_);
    return loadAt<uint16_t>(0x3FA);
}

// These setters replace the counter and do not add to it; 0 switches the effect off.
void SimCard::corruptCrc(int count) { std::lock_guard<std::mutex> g(m_); corruptCrc_ = count; }
void SimCard::loseMessages(int count) { std::lock_guard<std::mutex> g(m_); lose_ = count; }
void SimCard::duplicateMessages(int count) { std::lock_guard<std::mutex> g(m_); duplicate_ = count; }
void SimCard::badLength(int count, uint16_t length) {
    std::lock_guard<std::mutex> g(m_);
    badLength_ = count;
    badLengthValue_ = length;
}
void SimCard::nullNStorm(int count) { std::lock_guard<std::mutex> g(m_); nullNStorm_ = count; }
void SimCard::forceNullRep(int count) { std::lock_guard<std::mutex> g(m_); forceRep_ = count; }
// Switching this off does not itself take a waiting post. Without a shared window a post is taken
// on the host's write alone, so the host has to write its register again.
void SimCard::stuckHandshake(bool on) { std::lock_guard<std::mutex> g(m_); stuck_ = on; }
void SimCard::silent(bool on) { std::lock_guard<std::mutex> g(m_); silent_ = on; }
void SimCard::stopHeartbeat(bool on) { std::lock_guard<std::mutex> g(m_); heartbeatStopped_ = on; }
void SimCard::fastDataBusy(int reads) { std::lock_guard<std::mutex> g(m_); fastBusy_ = reads; }
void SimCard::corruptFastChecksums(bool on) {
    std::lock_guard<std::mutex> g(m_);
    fastBadSum_ = on;
    // Rewrites the sums at once; otherwise the switch would not show until the next change of
    // data.
    beginFastLocked();
    endFastLocked();
}
void SimCard::nakCommands(bool on) { std::lock_guard<std::mutex> g(m_); nak_ = on; }
void SimCard::repeatPackageOnce(int package) { std::lock_guard<std::mutex> g(m_); repeatPackage_ = package; }
void SimCard::stallTransfers(int afterPackages) { std::lock_guard<std::mutex> g(m_); stallAfter_ = afterPackages; }

std::vector<HostItem> SimCard::hostLog() {
    std::lock_guard<std::mutex> g(m_);
    return hostLog_;
}
void SimCard::clearHostLog() {
    std::lock_guard<std::mutex> g(m_);
    hostLog_.clear();
}
uint64_t SimCard::postsToHost() {
    std::lock_guard<std::mutex> g(m_);
    return posts_;
}

// Returns false when the limit passes first. A sent message counts as unfinished until the host
// answers or kAnswerLimit drops it, so a shorter limit can fail with a silent host.
bool SimCard::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [&] {
        return inbound_.empty() && outbox_.empty() && !awaiting_ && !busy_;
    });
}

} // namespace tunedeck::sim::card

namespace tunedeck::sim::card {
vlmc::DpramWindow& SimCard::window() { return *window_; }
} // namespace tunedeck::sim::card
