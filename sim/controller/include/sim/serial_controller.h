// The simulated motion controller on a serial line: the controller's side of the
// serial-line stream on a pseudo-terminal, answering from the same responder as the Ethernet
// controller (SimController).
//
// Host to controller: the open marker "\ 255" and the close marker "\ 0" (noted, never
// answered); commands ending in CR; file transfer commands, which the host sends without
// CR, end when the line has been quiet for `Options::commandQuiet`; file data after the
// controller accepted a file, up to the end marker 1A 1A 1A "MCEOF".
//
// Controller to host, every block ending in FS (28):
//   - a reply: US (31), the reply text, FS. A command that answers nothing gets no block.
//   - a listing ("dir", "?errorhistory"): one US block per line of the text, then the
//     block US "->" FS with the controller's prompt.
//   - a file command: the block US "New recipient 1\n\r" FS. A file for the controller is
//     then read up to the end marker and answered with US "<n> bytes received\r\n" FS; a
//     file for the host follows the block as unframed bytes ending with the end marker.
//   - an asynchronous message: RS (30), the type with bit 7 set, the text, FS.
//   - a block to discard: GS (29), any text, FS (sendDiscardBlock).
#pragma once

#include "sim/pty_line.h"

#include "platform/clock.h"

#include "sim/controller.h"
#include "sim/controller_commands.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tunedeck::sim {

inline constexpr char kStreamFs = 28;
inline constexpr char kStreamGs = 29;
inline constexpr char kStreamRs = 30;
inline constexpr char kStreamUs = 31;
inline constexpr std::string_view kStreamOpenMarker{"\x5C\x20\x32\x35\x35", 5};
inline constexpr std::string_view kStreamCloseMarker{"\x5C\x20\x30", 3};
inline constexpr std::string_view kStreamFileEnd{"\x1A\x1A\x1A" "MCEOF", 8};

// An asynchronous message the controller sends at once after a listing's prompt block.
struct MessageAfterPrompt {
    uint8_t type = 'I';
    std::string text;
    // Unframed bytes sent just before the message (a stray byte on the line).
    std::string strayBefore;
    // False: in the same write as the prompt block, so the host finds both in one read.
    // True: in a write of its own, once the host has read the prompt block.
    bool ownWrite = false;
};

// Misbehaviour, and timing, a test can ask of the controller.
struct SerialControllerFaults {
    bool silence = false;          // commands are taken but never answered
    bool noPrompt = false;         // a listing ends without its "->" block
    bool noFileEnd = false;        // a file for the host is sent without its end marker
    std::chrono::milliseconds fileGap{0};  // a pause in the middle of a file for the host
    std::optional<MessageAfterPrompt> afterPrompt;  // after each listing's prompt
};

class SimSerialController {
public:
    struct Options {
        // How long the line must be quiet before a command without CR is taken (the host
        // sends file transfer commands so).
        std::chrono::milliseconds commandQuiet{40};
        // A file for the controller that stops arriving for this long is given up.
        std::chrono::milliseconds dataSilence{10000};
        // A virtual clock the host's waits run on: the controller joins it as a participant
        // while it runs, busy while the host's bytes wait on the line unread, a command is
        // being answered or waits for the quiet that ends it, a pause inside a file is being
        // kept, or its bytes have not reached the host, so a clock that jumps only when
        // everyone is idle never times the host out while the controller is still answering.
        // Null: no participation (waits on such a clock keep its real-time grace).
        clock::Clock* clock = nullptr;
    };

    // Opens the pseudo-terminal; the line is served from start() to stop().
    explicit SimSerialController(Options opts);
    SimSerialController();
    ~SimSerialController();
    SimSerialController(const SimSerialController&) = delete;
    SimSerialController& operator=(const SimSerialController&) = delete;

    const std::string& slavePath() const { return pty_.slavePath; }
    // Puts a symbolic link to the slave at `path` (an existing link is replaced, any other
    // file refused); removed again by stop(). Returns an error text, empty on success.
    std::string link(const std::string& path);

    void start();
    void stop();

    // The responder the commands go to; by default the firmware below. File commands
    // (ControllerReply::File) move files to and from the firmware's file store.
    void setResponder(ControllerResponder responder);
    DefaultControllerFirmware& firmware() { return *firmware_; }
    std::shared_ptr<DefaultControllerFirmware> sharedFirmware() const { return firmware_; }
    void setFaults(const SerialControllerFaults& faults);

    // Sends an asynchronous message: RS, type | 0x80, the text, FS.
    void sendAsync(uint8_t type, std::string_view text);
    // Sends GS, the text, FS.
    void sendDiscardBlock(std::string_view text);
    // Sends bytes as they are.
    void sendRaw(std::string_view bytes);

    // Commands taken (without their CR), open and close markers seen.
    std::vector<std::string> commands() const;
    bool waitForCommands(size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    int openMarkers() const;
    int closeMarkers() const;
    bool waitForOpen(int n, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // Every byte the host sent.
    std::string received() const;

    // Splits a listing's text into its lines, each with its line end.
    static std::vector<std::string> listingLines(const std::string& text);

private:
    enum class Mode { Line, Marker, FileData };

    void loop();
    void onBytes(const char* data, size_t n);
    void onLineByte(char c);
    void onMarkerByte(char c);
    void onFileByte(char c);
    void runCommand(const std::string& command);
    void sendFileToHost(const ControllerReply& reply, const SerialControllerFaults& faults);
    void finishFileFromHost();
    void write(std::string_view bytes);
    // Waits until the host has read everything written to it (or the controller stops).
    void awaitHostRead();
    static bool isListing(const std::string& command);
    bool busy() const;

    Options opts_;
    PtyLine pty_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};  // cuts a write to a host that does not read short
    std::shared_ptr<DefaultControllerFirmware> firmware_;

    // Line state: touched by the serving thread only.
    Mode mode_ = Mode::Line;
    std::string line_;
    std::string marker_;
    std::string fileName_;
    std::string fileData_;
    std::chrono::steady_clock::time_point lastByte_;
    // For the clock's busy probe: bytes taken and not yet handled (a pause inside a file
    // included), and a command or marker that waits for the line's quiet to end it.
    std::atomic<bool> working_{false};
    std::atomic<bool> awaitingQuiet_{false};
    clock::VirtualClock* participantOf_ = nullptr;
    int participantId_ = 0;

    std::mutex writeM_;  // one block at a time on the line
    mutable std::mutex m_;
    std::condition_variable changed_;
    ControllerResponder responder_;
    SerialControllerFaults faults_;
    std::vector<std::string> commands_;
    std::string received_;
    int opens_ = 0;
    int closes_ = 0;
};

// The controller's command set over simulated SERCOS drives (ControllerCommands) as a
// responder, with the firmware's file store for "send <name>", "get <name>", "dir" and
// "upgradefirmware", and the firmware's "VER". Texts become lines ending in CR LF; a
// refusal is an error reply.
ControllerResponder commandSetResponder(std::shared_ptr<ControllerCommands> commands,
                                        std::shared_ptr<DefaultControllerFirmware> files);

} // namespace tunedeck::sim
