// A simulated motion-controller card: its dual-port RAM with the register side effects, and
// firmware on its own thread that speaks the mailbox protocol (acknowledgements, NULL
// answers, resends, reply texts and prompt, file packages, asynchronous messages), keeps a
// heartbeat and publishes fast data. Faults can be injected on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/controller_commands.h"
#include "vlmc/hardware.h"
#include "vlmc/message.h"

namespace tunedeck::kernel {
class SharedCard;
class MappedWindow;
class InterruptSource;
} // namespace tunedeck::kernel

namespace tunedeck::sim::card {

struct Text {
    char type = 'D'; // 'D' response text or 'E' error text
    std::string text;
};

// The card's answer to one command.
struct Reply {
    std::vector<Text> texts;
    bool nak = false; // acknowledge the command with NAK (texts and prompt still follow)
    enum class Transfer { None, ToHost, FromHost } transfer = Transfer::None;
    std::string file; // card file of a transfer
};

using Responder = std::function<Reply(const std::string& command)>;

// The default firmware: "?NAME" reads a variable, "NAME=VALUE" writes one, "GETFILE name"
// sends a card file to the host, "PUTFILE name" receives one; anything else is an error.
// Variables start with VER.
Responder defaultResponder(std::shared_ptr<std::map<std::string, std::string>> variables = nullptr);

// The controller's command set over simulated SERCOS drives as the firmware; "GETFILE name" and
// "PUTFILE name" stay the card's file transfers.
Responder controllerResponder(std::shared_ptr<ControllerCommands> commands);

// A shared card window for a card of `dpramSize` bytes (1024 or 2048) named `name`: the host's
// write of its mailbox register (the last byte) and its read of the card's register (the byte
// before) ring the card. nullptr with *status (an NTSTATUS) on failure.
std::shared_ptr<kernel::SharedCard> createSharedWindow(const std::string& name, uint32_t dpramSize,
                                                       uint32_t* status = nullptr);

// The host side of a shared card for the card engine: the host window as a DPRAM window, and
// the segment's host interrupt as an interrupt line (a thread carries every ring over).
class SharedHostWindow final : public vlmc::DpramWindow {
public:
    explicit SharedHostWindow(std::unique_ptr<kernel::MappedWindow> w);
    ~SharedHostWindow() override;
    uint32_t size() const override;
    uint8_t read8(uint32_t offset) override;
    void write8(uint32_t offset, uint8_t value) override;

private:
    std::unique_ptr<kernel::MappedWindow> w_;
};

class SharedHostInterrupt final : public vlmc::InterruptSource {
public:
    explicit SharedHostInterrupt(std::unique_ptr<kernel::InterruptSource> source);
    ~SharedHostInterrupt() override;
    void signal() override { line_.signal(); }
    bool wait(clock::Clock& clk, clock::TimePoint deadline) override { return line_.wait(clk, deadline); }
    void wake() override { line_.wake(); }

private:
    std::unique_ptr<kernel::InterruptSource> source_;
    vlmc::InterruptLine line_;
    std::thread thread_;
};

struct Config {
    uint32_t dpramSize = 2048;   // 1024 or 2048
    uint32_t windowSize = 0;     // 0: the DPRAM size (ISA) or 4096 (PCI); a bigger window mirrors
    bool pci = false;            // PCI interrupt status and enable bytes at 0xD00 / 0xE00
    uint8_t version = 3;
    uint8_t protocol = 2;
    bool checkByteMatches = true;
    std::chrono::milliseconds heartbeatPeriod{0}; // 0: the heartbeat moves only on beat()
    std::string prompt = "-->";
    uint32_t firstRecipient = 3;
};

// One thing the host handed to the card (message or NULL answer), for tests to inspect.
struct HostItem {
    bool message = false;
    uint8_t code = 0; // NULL code when !message
    uint8_t type = 0;
    uint32_t serial = 0;
    uint32_t senderId = 0;
    uint32_t receiverId = 0;
    uint16_t packageNumber = 0;
    uint16_t numberOfPackages = 0;
    bool crcOk = false;
    std::vector<uint8_t> payload;
};

class SimCard {
public:
    // The card on its own in-process DPRAM: window() and interrupts() are the host's side.
    explicit SimCard(Config config = {});
    // The card on a window shared with a driver process (made by createSharedWindow). The
    // DPRAM size is the window's; the host rings the card through its mailbox register and
    // its acknowledging read, the card rings the host's doorbell. window() is then a host
    // view of the shared bytes; interrupts() is never raised (the host waits on the
    // segment's host interrupt). Fault injection on host reads (fastDataBusy) and the PCI
    // registers exist only in-process.
    SimCard(std::shared_ptr<kernel::SharedCard> shared, Config config = {});
    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    vlmc::DpramWindow& window();
    vlmc::InterruptSource& interrupts() { return line_; }

    void setResponder(Responder r);

    // Card files.
    void setFile(const std::string& name, std::vector<uint8_t> bytes);
    std::optional<std::vector<uint8_t>> file(const std::string& name);

    // Messages the card sends on its own: asynchronous (type | 0x80), or a plain message to a
    // receiver id (as a late reply would be).
    void sendAsync(char type, const std::string& text);
    void sendMessage(char type, const std::string& text, uint32_t receiverId);
    // A one-byte NULL answer posted on the card's own account.
    void postNull(uint8_t code);

    // Heartbeat word.
    void beat();
    uint16_t heartbeat();

    // Fast data published by the card (each update bracketed by message numbers).
    void setOutputs(uint32_t swout, uint32_t din, uint32_t dout);
    void setMcInteger(int index, int32_t value);
    void setMcDouble(int index, double value);
    void setAxis(int axis, double pfb, double vfb, uint16_t status);
    // What the host published.
    uint32_t hostSwin();
    int32_t hostInteger(int index);
    double hostDouble(int index);
    uint16_t hostNumberFirst();
    uint16_t hostNumberLast();
    uint16_t hostIntegerChecksum();
    uint16_t messageTimeoutWord();

    // Fault injection.
    void corruptCrc(int count);            // next postings go out with a wrong CRC
    void loseMessages(int count);          // next messages skip a serial number (one was lost)
    void duplicateMessages(int count);     // next messages are posted twice
    void badLength(int count, uint16_t length); // next messages carry this length field
    void nullNStorm(int count);            // answer the next host messages NULL_N
    void forceNullRep(int count);          // answer the next host messages NULL_REP
    void stuckHandshake(bool on);          // never take what the host posts
    void silent(bool on);                  // take messages but never answer commands
    void stopHeartbeat(bool on);
    void fastDataBusy(int reads);          // the next reads of the closing number differ
    void corruptFastChecksums(bool on);
    void nakCommands(bool on);
    void stallTransfers(int afterPackages); // stop sending file packages after this many (-1: off)
    void repeatPackageOnce(int package);    // after this package was taken, send it once more first

    std::vector<HostItem> hostLog();
    void clearHostLog();
    // Waits (real time, bounded) until the card has nothing left to send or await.
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    uint64_t postsToHost();

private:
    class Window;
    struct Out {
        uint8_t type;
        std::vector<uint8_t> payload;
        uint32_t senderId;
        uint32_t receiverId;
        uint16_t package = 1;
        uint16_t packages = 1;
    };
    struct GetTransfer {
        uint32_t recipient = 0;
        uint32_t hostSender = 0;
        std::vector<uint8_t> data;
        uint16_t packages = 1;
        uint16_t current = 0;
    };
    struct PutTransfer {
        uint32_t recipient = 0;
        std::string name;
        std::vector<uint8_t> data;
        uint16_t expected = 1;
    };
    struct Inbound {
        bool message;
        uint8_t code;
        std::vector<uint8_t> bytes;
    };

    uint8_t hostRead(uint32_t off);
    void hostWrite(uint32_t off, uint8_t v);
    void takeHostPostLocked(uint8_t h2zValue);
    // The card's own access to its DPRAM (in-process bytes or the shared window).
    uint8_t get(uint32_t a);
    void set(uint32_t a, uint8_t v);
    void setBytes(uint32_t a, const void* p, uint32_t n);
    void getBytes(uint32_t a, void* p, uint32_t n);
    template <typename T>
    T loadAt(uint32_t off);
    void powerUp();
    void bumpHeartbeatLocked();
    void raiseHostInterruptLocked();
    void serviceSharedLocked();
    void ringLoop();
    bool hasWorkLocked() const { return !inbound_.empty() || (!awaiting_ && !outbox_.empty()); }
    void workLocked(std::unique_lock<std::mutex>& lk);
    void waitHostAckLocked(std::unique_lock<std::mutex>& lk);
    uint32_t hostArea() const { return cfg_.dpramSize == 2048 ? 0x512 : 0x312; }
    uint32_t zih() const { return cfg_.dpramSize - 8; }
    uint32_t z2h() const { return cfg_.dpramSize - 2; }
    uint32_t h2z() const { return cfg_.dpramSize - 1; }
    uint32_t maxCardMessage() const;

    void run();
    void postLocked(std::unique_lock<std::mutex>& lk, uint8_t status, const std::vector<uint8_t>* message);
    void postNullLocked(std::unique_lock<std::mutex>& lk, uint8_t code);
    void postAwaitingLocked(std::unique_lock<std::mutex>& lk);
    void sendNextLocked(std::unique_lock<std::mutex>& lk);
    void handleInboundLocked(std::unique_lock<std::mutex>& lk, Inbound item);
    void handleAnswerLocked(std::unique_lock<std::mutex>& lk, uint8_t code);
    void handleHostMessageLocked(const vlmc::_DPRAM_MESSAGE& msg);
    void queueTextLocked(uint8_t type, const std::string& text, uint32_t receiver);
    void resetProtocolLocked();
    void writeFastLocked(uint32_t off, const void* p, uint32_t n);
    void beginFastLocked();
    void endFastLocked();

    Config cfg_;
    std::unique_ptr<vlmc::DpramWindow> window_;
    std::shared_ptr<kernel::SharedCard> shared_;
    std::unique_ptr<kernel::MappedWindow> cardView_;
    uint32_t readRingsAtPost_ = 0;
    std::thread ringThread_;
    vlmc::InterruptLine line_;
    std::mutex m_;
    std::condition_variable cv_;     // the host took the card's interrupt; the card went idle
    std::condition_variable workCv_; // work for the firmware thread
    bool working_ = false;           // a thread runs the firmware's work (one at a time)
    int ackWaiters_ = 0;             // posts waiting for the host to take the last one
    std::vector<uint8_t> mem_;
    uint32_t pciStatus_ = 0;
    uint8_t pciEnable_ = 0;
    bool hostAcked_ = true;
    std::deque<Inbound> inbound_;
    std::deque<Out> outbox_;
    std::optional<std::vector<uint8_t>> awaiting_; // posted message waiting for the host's answer
    std::vector<uint8_t> awaitingClean_;          // its bytes before any injected damage
    bool awaitingIsDuplicate_ = false;
    std::chrono::steady_clock::time_point awaitingSince_;
    uint32_t cardOut_ = 0, cardIn_ = 0;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::optional<GetTransfer> get_;
    std::optional<PutTransfer> put_;
    uint32_t nextRecipient_;
    Responder responder_;
    std::vector<HostItem> hostLog_;
    uint16_t fastNumber_ = 0;
    uint64_t posts_ = 0;
    bool busy_ = false;

    int corruptCrc_ = 0, lose_ = 0, duplicate_ = 0, badLength_ = 0, nullNStorm_ = 0, forceRep_ = 0;
    uint16_t badLengthValue_ = 0;
    bool stuck_ = false, silent_ = false, heartbeatStopped_ = false, fastBadSum_ = false, nak_ = false;
    int fastBusy_ = 0;
    int stallAfter_ = -1;
    int repeatPackage_ = -1;

    bool stop_ = false;
    std::thread thread_;
};

} // namespace tunedeck::sim::card
