// A simulated Ethernet motion controller on loopback: the command connection with its
// frames (replies byte-stuffed as the firmware sends them), 'D'/'E'/'P' replies from a
// pluggable responder, asynchronous frames on request, the file data connection in both
// directions, and the discovery and address-assignment datagrams. Faults can be switched
// on to test the server: silence, a partial frame, a disconnect in the middle of a reply,
// a flood of garbage.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tunedeck::sim {

// What the controller answers to one command.
struct ControllerReply {
    std::string text;    // sent in 'D' frames (or one 'E' frame), then the 'P' frame "-->"
    bool error = false;  // the text goes in an 'E' frame
    // A file command: the reply offers a data connection ("New recipient <port>\n\r").
    enum class File { None, Receive, Provide } file = File::None;
    std::string fileName;
    std::vector<uint8_t> fileData;  // Provide: the bytes sent to the host
    // A reply paced frame by frame, as from a controller that takes its time over it or
    // stops half-way: when given, these frames are the whole reply (`text`, `error` and the
    // closing 'P' frame are not sent; a list without a 'P' frame is a reply the controller
    // never ends). Each goes out `at` after the command came (plus any reply delay), never
    // before the frames ahead of it.
    struct Frame {
        uint8_t type = 'D';
        std::string text;  // sent with its NUL
        std::chrono::milliseconds at{0};
    };
    std::vector<Frame> frames;
};

using ControllerResponder = std::function<ControllerReply(std::string_view command)>;

// The default firmware: "VER" (the Ethernet module's banner), "?ver" (the controller's
// version, holding "SC" as the host's detection expects of this kind of controller, unless
// a variable "ver" was set),
// "?sys.printmode", assignments "name=value" kept in a map and queries "?name" answered from
// it (SERCOS axes' variables such as "a1.kp" included), "send <name>" receives a file,
// "get <name>" and "retrieve <name>" provide one, "dir" lists the files ("<name>  <size>" and
// CR LF each); anything else is an error.
class DefaultControllerFirmware {
public:
    ControllerReply operator()(std::string_view command);
    std::string version = "VELTRA SC Ethernet 3.1.4";
    std::map<std::string, std::string> variables;
    std::map<std::string, std::vector<uint8_t>> files;
    std::mutex lock;
};

struct ControllerFaults {
    bool silence = false;             // commands are read but never answered
    bool partialFrame = false;        // half of the first reply frame, then nothing
    bool disconnectMidReply = false;  // the first frame and half the next, then close
    size_t garbageBefore = 0;         // random bytes sent before each reply
    size_t fileExtraBytes = 0;        // a provided file carries this many bytes more
    bool fileNoAck = false;           // a received file is not acknowledged
    size_t fileAnnounceExtra = 0;     // a provided file announces more bytes than it sends
    bool fileNegativeSize = false;    // a provided file announces a negative size
    // Every reply reaches the host this long after its command came, as over a slow network
    // (a plant network, a VPN): the controller goes on reading commands meanwhile, and the
    // replies keep their order. A change applies to the replies of commands that come after it.
    std::chrono::milliseconds replyDelay{0};
    // The reply to the command of this number (1: the first this controller received, over
    // all its connections; 0: none) stops after its first frame and never sends its prompt,
    // as from a controller that stalls half-way through an answer.
    size_t unfinishedReply = 0;
};

class SimController {
public:
    // Listens on `address`:`port` (0: an ephemeral port).
    explicit SimController(std::string address = "127.0.0.1", uint16_t port = 0);
    ~SimController();
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    void setResponder(ControllerResponder responder);
    DefaultControllerFirmware& firmware() { return *firmware_; }
    std::shared_ptr<DefaultControllerFirmware> sharedFirmware() { return firmware_; }
    void setFaults(const ControllerFaults& faults);

    // Sends an asynchronous frame (type | 0x80) with the text and its NUL to every client.
    void sendAsync(uint8_t type, std::string_view text);
    // Sends raw bytes to every client (tests of the reader).
    void sendRaw(const std::vector<uint8_t>& bytes);
    // Sends a reply frame of any type with a raw payload, stuffed.
    void sendFrame(uint8_t type, const std::vector<uint8_t>& payload, uint32_t senderId = 0);

    // Commands received (text without "\n"), and the raw bytes of each command frame.
    std::vector<std::string> commands() const;
    std::vector<std::vector<uint8_t>> commandFrames() const;
    // Waits (real time) until `n` commands arrived.
    bool waitForCommands(size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    int connectionCount() const;
    bool waitForConnections(int n, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // Closes every client connection.
    void dropConnections();
    // Whether the last received file was acknowledged by the host.
    std::optional<uint8_t> lastHostAck() const;

    // Frame building as the firmware does it (stuffed after the magic).
    static std::vector<uint8_t> buildFrame(uint8_t type, const std::vector<uint8_t>& payload,
                                           uint32_t senderId, uint32_t receiverId);

private:
    struct Client;
    void acceptLoop();
    void serve(std::shared_ptr<Client> client);
    // `number`: the command's, counted from 1 over all connections.
    void answer(Client& client, const std::string& command, uint32_t senderId, size_t number);
    uint16_t offerData(const ControllerReply& reply);

    std::string address_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::shared_ptr<DefaultControllerFirmware> firmware_;

    mutable std::mutex m_;
    std::condition_variable changed_;
    ControllerResponder responder_;
    ControllerFaults faults_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::thread> threads_;
    std::vector<std::string> commands_;
    std::vector<std::vector<uint8_t>> frames_;
    std::optional<uint8_t> lastHostAck_;
};

// The discovery side: one UDP endpoint that answers for several simulated controllers.
struct SimRbootpDevice {
    std::string serial;
    std::string name;
    int16_t dip = 0;
    std::string address;       // current address, empty: none
    bool keepsAddress = false; // flag bit 0
    uint32_t word = 0;         // echoed by the assign packet
    bool silent = false;
    enum class Corrupt { None, Checksum, Magic, Opcode } corrupt = Corrupt::None;
    // Filled by assign packets:
    std::string assignedMask;
    int assignCount = 0;
};

class SimRbootp {
public:
    explicit SimRbootp(std::string address = "127.0.0.1", uint16_t port = 0);
    ~SimRbootp();
    uint16_t port() const { return port_; }
    size_t addDevice(SimRbootpDevice device);
    SimRbootpDevice device(size_t index) const;
    // A controller that stops or starts answering discovery (switched off, restarted).
    void setSilent(size_t index, bool silent);
    int discoverCount() const;
    // The host address field of the last discover (network byte order).
    uint32_t lastHostAddress() const;

private:
    void loop();
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<SimRbootpDevice> devices_;
    int discovers_ = 0;
    uint32_t lastHost_ = 0;
};

} // namespace tunedeck::sim
