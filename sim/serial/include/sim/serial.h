// Simulated serial drives on a pseudo-terminal: one line, one or more drives on it (multidrop
// addresses 0 to 31), each speaking the drives' ASCII dialogue: every character echoed, the
// command run at CR, answer lines, BEL error messages, then the prompt. The program under
// test opens the slave end like any COM port.
#pragma once

#include "sim/pty_line.h"

#include "platform/clock.h"
#include "sim/drive.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tunedeck::sim {

// Misbehaviour a test can ask of one drive.
struct SerialFaults {
    bool silence = false;                 // takes nothing, answers nothing
    bool noEcho = false;                  // characters are taken but not echoed
    // A control character (other than CR, LF, backspace and DEL; an escape, say) is taken into
    // the line, unechoed, as the line's other characters (without it: dropped, unechoed); a
    // backspace erases it, echoed, and a CR runs it with the line.
    bool keepsControls = false;
    int wrongEchoAt = -1;                 // the echo of the character at this position of a line (from 0) is altered
    int dropEvery = 0;                    // every n-th character received is lost (neither taken nor echoed)
    // From the character at this position of a line (from 0; the line's length for its CR) on,
    // the drive takes and echoes nothing for deafFor on the simulator's clock (a drive busy
    // elsewhere); once.
    int deafAt = -1;
    clock::Duration deafFor{0};
    clock::Duration promptDelay{0};       // the prompt comes this long after the answer
    std::set<std::string> noPromptAfter;  // command lines whose answer ends without the prompt (a reply cut short)
    std::string errorReply;               // non-empty: every command is refused with this text
    std::map<std::string, std::string> replies;  // a command line answered with this text instead (corrupt data)
    std::chrono::milliseconds realLag{0}; // real time each command line takes (a slow machine), not the clock's
};

struct SerialDriveSetup {
    DriveConfig drive;                    // its address is the drive's multidrop address
    std::string prompt;                   // empty: "-->" at address 0, else the address character and "->"
    int baud = 0;                         // 0: any line speed; else the drive hears only this rate
};

class SerialDriveSim {
public:
    struct Options {
        std::vector<SerialDriveSetup> drives{SerialDriveSetup{}};
        clock::Clock* clock = nullptr;    // null: the current clock at construction
        bool modelTime = true;            // move the motor models on with the clock
        // The transcript keeps at most this many bytes and each drive's command list this
        // many lines; the oldest go first (a simulator may run for days).
        size_t transcriptLimit = 1 << 20;
        size_t commandLimit = 10000;
        // Pace the line as a real one: it carries one byte at a time, in either direction,
        // each taking 10 bits (start, 8 data, stop) at paceBaud, or when that is 0 at the
        // rate the host set (9600 when the line reports none). Bytes from the host are taken
        // off the line one at a time, and bytes to it sent one at a time, no faster, so an
        // exchange takes at least (bytes sent + bytes received) x 10 / baud on the
        // simulator's clock. The simulator's own lateness (a thread woken late) is made up
        // by the bytes that follow; the host's pauses all count.
        bool paceLine = false;
        int paceBaud = 0;
        // A drive's turnaround: it echoes a line's CR at once (CR LF), as every character,
        // and sends the line's answer and its prompt this long after the CR has reached it
        // (a selection's prompt too), on the simulator's clock. The host's bytes meanwhile
        // wait on the line, taken in turn (and echoed) after the prompt.
        clock::Duration turnaround{0};
        // A turnaround drawn afresh for each answer, evenly from `turnaround` to this (when
        // longer), as a real drive's varies with what it is doing; drawn from a generator
        // seeded with `seed`, so a run can be had again.
        clock::Duration turnaroundMost{0};
        // One answer in `busyEvery` (0: none), chosen at random with the same generator, is
        // held from busyLeast to busyMost instead: a drive busy elsewhere now and then.
        int busyEvery = 0;
        clock::Duration busyLeast{0};
        clock::Duration busyMost{0};
        uint64_t seed = 1;
        // Where the command lines go (see log()); null: a transcript of the simulator's own.
        std::shared_ptr<Transcript> log;
        // A command line that is not a whole command of the drive's table (two commands'
        // characters run together, a command cut short) goes to the log with "?? " before it,
        // for a person reading a transcript file; strayLines() lists them either way.
        bool markStrays = false;
    };

    // Opens the pseudo-terminal; the serial thread runs from start() to stop(). On a virtual
    // clock the simulator joins as a participant while it runs: busy while the host's bytes
    // wait on the line unread or a reply is being produced, so a clock that jumps only when
    // everyone is idle never times the host out while the drive is still answering.
    explicit SerialDriveSim(Options opts);
    SerialDriveSim();
    ~SerialDriveSim();
    SerialDriveSim(const SerialDriveSim&) = delete;
    SerialDriveSim& operator=(const SerialDriveSim&) = delete;

    const std::string& slavePath() const { return pty_.slavePath; }
    // Returns once every byte a host in this process has written is taken and handled (so
    // the transcript holds it), or after `bound` of real time. For tests that read the
    // transcript right after the screen sent something without waiting for a reply.
    void settle(std::chrono::milliseconds bound = std::chrono::seconds(2)) const;
    // Puts a symbolic link to the slave at `path` (an existing link there is replaced, any
    // other file is left alone and refused). The link is removed by stop() and the destructor.
    // Returns an error text, empty on success.
    std::string link(const std::string& path);

    void start();
    void stop();

    DriveModel& drive(int address);       // throws std::out_of_range when no drive has it
    std::vector<int> addresses() const;

    void setFaults(int address, const SerialFaults& f);  // address -1: every drive
    void setPrompt(int address, const std::string& prompt);
    void setBaud(int address, int baud);

    // The drive the line is addressed to: an address, kAll after "\*", or an address no
    // drive has (nobody answers).
    static constexpr int kAll = -2;
    int selected() const;

    // Transcript of the line. Bytes from the host are filed under the addressee of the
    // moment (an address, kAll, or -1 while a selection is being typed); bytes to the host
    // under the drive that sent them.
    struct Entry {
        int address;
        bool fromHost;
        std::string bytes;
    };
    std::vector<Entry> transcript() const;
    std::string received(int address) const;
    std::string sent(int address) const;
    std::vector<std::string> commands(int address) const;  // command lines each drive ran
    // Every command line the line carried, in order, refused ones included: the line as typed
    // when one drive is on the line, else prefixed with the addressee and ": " (its address
    // character, or "*" for every drive).
    std::shared_ptr<Transcript> log() const { return log_; }
    void clearTranscript();
    // The command lines a drive ran that are not whole commands of its table (see
    // DriveModel::isTableCommand), oldest first; cleared with the transcript. A test that
    // checks "only whole commands reached the drive" expects it empty.
    std::vector<std::string> strayLines() const;

    // Bytes that crossed the line each way since the start, and when the last of them
    // crossed (on the simulator's clock; the clock's epoch before the first). The transcript
    // is trimmed, these are not.
    struct LineCount {
        uint64_t fromHost = 0;
        uint64_t toHost = 0;
        clock::TimePoint last{};
        // The first character counted since markStretch() (the clock's epoch: none yet).
        clock::TimePoint first{};
    };
    LineCount lineCount() const;
    // Starts a stretch: LineCount::first is the next character's.
    void markStretch() { firstByteNs_ = 0; }
    // The command lines the line carried (as log() has them), each with two moments on the
    // simulator's clock: when its first character had crossed the line, and when the last
    // character a drive sent before that one had (the clock's epoch: none yet). The pause
    // the host left between an answer and its next command is their difference. Kept as the
    // command lists are (commandLimit); cleared with the transcript.
    struct TimedLine {
        std::string line;
        clock::TimePoint start{};
        clock::TimePoint heardBefore{};
    };
    std::vector<TimedLine> timedLines() const;
    // On a paced line: bytes the host had put onto the line before a drive's prompt ended its
    // answer to a line (they waited there while it answered), counted as the prompt goes out.
    // A host that waits for each prompt before it sends again keeps this at 0. Not reset by
    // clearTranscript.
    uint64_t hostBytesBeforePrompt() const { return beforePrompt_; }

private:
    struct Drive {
        std::unique_ptr<DriveModel> model;
        int address = 0;
        std::string prompt;
        int baud = 0;
        SerialFaults faults;
        uint64_t received = 0;            // characters heard, for dropEvery
        bool deafened = false;            // the deafAt fault has started
        clock::TimePoint deafUntil{};
        std::deque<std::string> commands;
    };

    void loop();
    void onByte(char c);
    void runLine(Drive* d, const std::string& line);
    void finishSelection();
    void out(Drive& d, const std::string& bytes);
    void writeAll(const std::string& bytes);
    void note(int address, bool fromHost, const std::string& bytes);
    void noteCommand(Drive& d, const std::string& line);
    void catchUp();
    bool hears(Drive& d, char c);
    Drive* find(int address);
    std::string promptOf(const Drive& d) const;
    int lineBaud() const;
    void paceByte(clock::TimePoint ready);
    clock::TimePoint fromNow(clock::Duration delay) const;
    bool waitOnClock(clock::TimePoint due);
    clock::Duration nextTurnaround();

    void logLine(int address, const std::string& line);

    Options opts_;
    std::shared_ptr<Transcript> log_;
    clock::Clock* clock_;
    clock::TimePoint lastAdvance_;
    PtyLine pty_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> working_{false};    // bytes taken and not yet answered
    // Waiting on the clock for a delayed prompt: bytes the host sends meanwhile wait until
    // time has passed, so they keep no waiter from letting it pass.
    std::atomic<bool> onClock_{false};
    clock::VirtualClock* participantOf_ = nullptr;
    int participantId_ = 0;
    bool busy() const;

    mutable std::mutex m_;                // drives' settings, transcript, selection
    std::vector<Drive> drives_;
    int selected_ = 0;
    bool selecting_ = false;
    std::string selection_;
    std::string line_;
    std::deque<Entry> transcript_;
    std::vector<std::string> strays_;
    size_t transcriptBytes_ = 0;

    clock::TimePoint lineFree_{};         // paced line: when the last byte has crossed it
    clock::Duration late_{};              // paced line: how late the simulator was for it
    void counted(bool fromHost);
    std::atomic<uint64_t> fromHostCount_{0};
    std::atomic<uint64_t> beforePrompt_{0};
    void promptOut(Drive& d, const std::string& lead = {});
    std::atomic<uint64_t> toHostCount_{0};
    std::atomic<int64_t> lastByteNs_{0};  // since the clock's epoch
    std::atomic<int64_t> firstByteNs_{0};  // since the clock's epoch; 0: none since the mark
    std::atomic<int64_t> lastToHostNs_{0};  // since the clock's epoch
    // The line being typed: when its first character crossed, and the drive's last before it.
    bool lineOpen_ = false;
    TimedLine open_;
    std::deque<TimedLine> timed_;

    std::mt19937_64 draws_;               // the turnarounds' generator (with m_ held)

    std::mutex stopM_;                    // a delayed prompt waits here, so stop() cuts it short
    std::condition_variable stopCv_;
};

} // namespace tunedeck::sim
