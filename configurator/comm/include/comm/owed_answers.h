// The serial line's account of the answers its drives still owe, and of what they have shown
// of their timing: what the communication layer sends and reads is taken into it, and it
// says how long the one reader of what is owed waits, and for what.
#pragma once

#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tunedeck::configurator {

// A drive answers every line end it is sent, and in the order they were sent: it echoes the
// CR at once (CR LF), as every character it takes, then does the line's work (a read, a
// write, a save) and sends its answer lines and its prompt. The time between varies from
// answer to answer: a few milliseconds beside the PC, far longer behind a serial device
// server or a radio link, and now and then longer still while the drive is busy. Whoever
// reads the answer (the layer or the terminal), each line end is owed its prompt: the lone CR
// of a flush as much as a command's. A selection ("\" and an address first on a line, then
// CR) is owed a prompt on a line of its own, but only by a drive that is there: it is awaited
// for a window (the drive's own time where it has answered on this port before, a moment
// otherwise) and then written off; after "\*" (every drive) no drive answers a line.
//
// What a drive has shown of its timing is its turnaround: the time from when it could take a
// line (its CR sent, or the prompt before it read, whichever came later) to that line's
// prompt, less the time the answer's own characters took on the line at its rate. That is
// kept per port and multidrop address for as long as the program runs: a new line setting (a
// scan trying the other rate, a device pick opening the port again) does not make a drive
// quicker. The account of what is owed belongs to one port at one setting, and starts afresh
// on another.
//
// Every moment is read from the clock handed to each call. Not locked: the program's one
// thread owns it.
class OwedAnswers {
public:
    // A flush waits at least this long for the prompt of its CR: a drive that has sent
    // nothing by then after it, on a line where no drive has answered later, is not there.
    static constexpr clock::Duration kFloor = std::chrono::milliseconds(100);
    // And at most this long, however slow the line has shown itself.
    static constexpr clock::Duration kLongestFlushWait = std::chrono::seconds(2);
    // How long a selection's answer is sought by a search for a prompt.
    static constexpr clock::Duration kPromptWindow = std::chrono::milliseconds(210);
    // A command's first character waits this long for its echo: the least time a drive is
    // given to answer what it owes before the next command goes.
    static constexpr clock::Duration kFirstEcho = std::chrono::seconds(2);
    // The longest a line end's echo is awaited, and the longest turnaround taken into account.
    static constexpr clock::Duration kLongestTurnaround = std::chrono::seconds(6);
    // The longest the reader of what is owed reads a drive that goes on talking.
    static constexpr clock::Duration kLongestReading = std::chrono::seconds(10);

    // ---- the line ----

    // The port and line settings ("9600,N,8,1") the next bytes cross. On another port or
    // setting than before, the account of what is owed starts afresh (true); what is known of
    // the drives' timing stays.
    bool useLine(int port, const std::string& settings);

    // ---- what crosses it ----

    void sent(std::string_view bytes, clock::Clock& c);
    void read(std::string_view bytes, clock::Clock& c);

    // ---- the one reader of what is owed ----

    // How long the reader waits for an answer owed, at the head of what is owed, from when
    // the drive could take its line.
    struct Patience {
        clock::Duration nothing{};  // nothing of it has come: the drive may be gone or deaf
        clock::Duration working{};  // its CR's echo has come: the drive is there, at work
        clock::Duration quiet{};    // its answer has begun: this long after its last character
                                    // (a drive with its prompt switched off has then answered)
        bool keep = false;          // on giving up, what is owed stays owed (overdue), for
                                    // the next sender to read first; else it is written off
    };
    // Before a command whose first character waits `timeoutSec` for its echo: an answer owed
    // is awaited as long (at least kFirstEcho).
    Patience beforeCommand(int timeoutSec) const;
    // Before a flush's CR: an answer of which nothing has come is awaited only as long as the
    // flush waits (a silent line is not a slow drive); one the drive has begun, kFirstEcho.
    Patience beforeFlush() const;
    // A flush's own wait for its CR's prompt: flushWait(), what is still owed then stays owed.
    Patience afterFlush() const;
    // The same wait for every state of an answer.
    static Patience allOf(clock::Duration d, bool keep = false) { return {d, d, d, keep}; }

    // What the reader does next, with every character that has come read: nothing more
    // (done), or wait for characters until `until`. `began`: when the reading began (it
    // gives up kLongestReading after); `waited`: whether it has waited for characters yet.
    struct Next {
        bool done = false;
        // Done: a drive was owed an answer to a line end, had sent nothing of it and was
        // waited for in vain (here, or by a reader that kept it owed): gone, deaf, or it lost
        // the line end.
        bool silent = false;
        clock::TimePoint until{};
    };
    Next next(const Patience& p, clock::TimePoint began, bool waited, clock::Clock& c);
    // The line itself is gone: nothing more comes, nothing is owed. True when a line end was.
    bool lineGone();

    // ---- what is known ----

    // Line ends and selections whose answer has not been read (stale selections excluded).
    size_t owed(clock::Clock& c);
    // Characters sent since the last line end that the drive's line may hold (a backspace
    // takes one off): none is run yet.
    int typed() const { return typed_; }
    // When a character of the drives' was last read (the clock's epoch: none yet).
    clock::TimePoint lastHeard() const { return lastHeard_; }
    // How long a flush waits for its CR's prompt: twice the longest turnaround the drive the
    // line talks to has lately had (for a drive not heard yet, any drive on this port), at
    // least kFloor, at most kLongestFlushWait.
    clock::Duration flushWait() const;
    // How long a device pick waits for the selected drive's prompt, and again after it has
    // asked once more: kFirstEcho, or twice the longest turnaround any drive on this port has
    // had, up to kLongestTurnaround.
    clock::Duration pickPatience() const;
    // The drive the line talks to on this port (the last selected, or the last whose prompt
    // was read); -1 when not known.
    int addressed() const;

    // The prompts read on the line so far, whoever read them (a search for a prompt, or the
    // reader of what is owed before the next line went out), and the drive the last one named
    // (-1: it named none). A scan that probes address after address learns from it of a drive
    // whose prompt came after its probe's window, read before the next probe went out.
    struct PromptsHeard {
        uint64_t count = 0;
        int address = -1;
    };
    PromptsHeard promptsHeard() const { return heard_; }

    // A drive selected twice (its first answer late or lost) has answered once: the other
    // answer may still come, and is awaited pickPatience() from now.
    void selectedTwice(int address, clock::Clock& c);

private:
    enum class Kind { Line, Selection };
    enum class Phase {
        Nothing,  // nothing of the answer has come
        Echo,     // its CR's echo has (a line end's)
        Answer,   // its answer has begun (a selection's answer is all answer)
    };
    struct Debt {
        Kind kind = Kind::Line;
        int address = -1;            // a selection's drive; the drive a line was sent to
        clock::TimePoint sentAt{};   // its line end went
        clock::Duration window{};    // a selection: how long it is awaited
        Phase phase = Phase::Nothing;
        int echoLeft = 0;            // a line: echoes of its characters still to come
        size_t answerBytes = 0;      // characters of its answer read
        bool overdue = false;        // a reader gave up waiting for it and kept it owed
    };
    struct Timing {
        std::array<clock::Duration, 8> recent{};
        size_t next = 0;
        clock::Duration longest{};
        bool answered = false;  // a prompt of its has been read
    };

    clock::TimePoint startOf(const Debt& d) const { return std::max(d.sentAt, lastPaid_); }
    void selection(clock::TimePoint now);
    void dropStale(clock::TimePoint now);
    void progress(char c);
    void paid(int promptAddress, clock::TimePoint now);
    void noteTurnaround(int address, clock::Duration d);
    Timing& timingOf(int address) { return timing_[{port_, address}]; }
    clock::Duration byteTime() const;

    // The line.
    int port_ = 0;
    std::string settings_;
    bool haveLine_ = false;

    // What is owed, the oldest first (its answer comes first).
    std::deque<Debt> debts_;
    clock::TimePoint lastPaid_{};   // the last answer's prompt was read
    clock::TimePoint lastHeard_{};

    // What is sent: the line being typed, a selection being typed.
    bool lineStart_ = true;         // nothing sent since the last line end
    int typed_ = 0;
    bool selecting_ = false;
    std::string selectionText_;
    bool nobodyAnswers_ = false;    // every drive selected ("\*")
    int unechoed_ = 0;              // characters of the line whose echo has not been read
    int echoOfLine_ = 0;            // of those, still to come as its CR goes

    // What is read: the prompt that ends an answer follows a line end.
    bool afterLineEnd_ = false;
    std::string tail_;              // the last characters read since a line end

    // What the drives have shown, per (port, address; -1: not known), and the drive each
    // port talks to.
    std::map<std::pair<int, int>, Timing> timing_;
    std::map<int, int> addressed_;
    PromptsHeard heard_;
};

} // namespace tunedeck::configurator
