// The serial drive protocol on the main window's port control, the COM port, the terminal's
// output and prompt, and the device list clean-up.
#include "comm/comm_library.h"
#include "comm/td3_routines.h"
#include "detail.h"
#include "comm/names.h"
#include "comm/idle.h"

#include "platform/log.h"
#include "platform/serial.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tunedeck::configurator {

using namespace detail;
using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBel = '\a';
constexpr char kBs = '\b';
constexpr char kDel = 127;

// The line readers keep BEL and printable characters; CR, LF and other controls go.
bool kept(char c) { return c == kBel || static_cast<unsigned char>(c) >= 32; }

std::string lessLast(const std::string& s) { return s.empty() ? s : s.substr(0, s.size() - 1); }

bool hasPrompt(const std::string& s) {
    return contains(s, "l>") || contains(s, "->") || contains(s, "=>");
}

// A drive that has sent nothing for this long since the last character it was sent or the
// last one it sent says nothing more on its own: an echo comes a character time or two after
// its character at the rates a drive line runs, an answer a turnaround (a few tens of
// milliseconds) after its CR.
constexpr auto kDriveSilent = std::chrono::milliseconds(100);
// A drive behind a device server, a radio link or busy writing its memory answers a line
// much later; how long is learned from the line (see flushSilence), up to this.
constexpr auto kLongestSilence = std::chrono::seconds(2);

// A control character other than CR: the drive's line editor may take it without an echo (an
// escape, a backspace on an empty line), so a missing echo is no sign of a deaf drive.
bool mayGoUnechoed(char c) { return c != kCr && (static_cast<unsigned char>(c) < 32 || c == kDel); }

// How long the echo of such a character is awaited: its way to the drive and the echo's way
// back at the line's rate (10 bits a character), then as long as a drive that says no more.
clock::Deadline unechoedWait(int16_t timeoutSec) {
    uint32_t baud = 9600;
    try {
        baud = std::max<uint32_t>(serial::LineSettings::parse(G().Comm1.settings()).baud, 1);
    } catch (const serial::Error&) {
    }
    const auto way = std::chrono::microseconds(2 * 10 * 1000000LL / baud);
    const auto most = std::chrono::seconds(std::max<int16_t>(timeoutSec, 0));
    return clock::Deadline(std::min<clock::Duration>(way + kDriveSilent, most));
}

// A command that broke off in the middle (a character, or its CR, got no echo) may leave
// characters of it in the drive's input line; the next command's characters would join them
// and the drive would read half of one command in front of another. So the line is made
// clean before anything else goes onto it, and whether it is clean is decided from what the
// drive echoes, never from time alone:
//
// - The drive echoes every character it takes into its line and every backspace that
//   erases one (a backspace on an empty line erases nothing and is not echoed). Counting
//   from the echoes of the broken command, each printable echo adds a character, each echoed
//   backspace removes one. A character the drive never took (lost, or sent while it was not
//   listening) is never echoed and never counted.
// - An echoed CR, LF or BEL means the drive ended the line itself and is answering; its line
//   is empty again once its prompt has come.
// - The line is clean when the count is 0 and the drive is not answering. While the drive
//   does not listen, nothing is echoed and the count stays: the line stays unsure, and the
//   next command first tries again and is not sent while it is still unsure.
//
// The erase is one backspace per character of the command sent, the character without echo
// included.
using LineState = Globals::SerialLineState;

void account(LineState& s, std::string_view bytes) {
    for (char c : bytes) {
        ++s.received;
        if (s.answering) {
            s.tail += c;
            if (s.tail.size() > 2) s.tail.erase(0, s.tail.size() - 2);
            if (hasPrompt(s.tail)) {
                s.answering = false;
                s.held = 0;
                s.tail.clear();
            }
            continue;
        }
        if (c == kCr || c == kLf || c == kBel) {
            s.answering = true;
            s.held = 0;
            s.tail.clear();
        } else if (c == kBs || c == kDel) {
            if (s.held > 0) --s.held;
            ++s.erasedEchoes;
        } else if (static_cast<unsigned char>(c) >= 32) {
            ++s.held;
        }
    }
}

bool emptyLine(const LineState& s) { return !s.answering && s.held == 0; }

// Takes what the drive sends into the account until done() holds and the line has then been
// quiet for a moment (late echoes are counted too), or until the bound passes. Returns done().
bool gather(LineState& s, const clock::Deadline& bound, const std::function<bool()>& done) {
    constexpr auto kQuiet = std::chrono::milliseconds(50);
    for (;;) {
        if (inCount() > 0) account(s, readInput(0));
        if (bound.expired()) break;
        const bool settled = done();
        const clock::Deadline next =
            settled ? clock::Deadline(bound.clock(), std::min<clock::Duration>(kQuiet, bound.remaining())) : bound;
        if (!waitFor(next, [] { return inCount() > 0; }, LineNext::Drive)) break;
    }
    if (inCount() > 0) account(s, readInput(0));
    return done();
}

// The port and line settings an account belongs to: on another (a scan moving from port to
// port or rate to rate) it does not hold.
std::string lineName() { return std::to_string(G().Comm1.commPort()) + ":" + G().Comm1.settings(); }

// The account starts from what the drive echoed of the command so far, still unread.
LineState& noteUnfinishedLine() {
    LineState& s = G().serialLine;
    s = {};
    s.unsure = true;
    s.port = lineName();
    if (inCount() > 0) account(s, readInput(0));
    return s;
}

// Right after the command broke off: `count` backspaces; what the drive echoed of the command
// so far is still unread and starts the account.
void eraseUnfinishedLine(size_t count) {
    LineState& s = noteUnfinishedLine();
    output(std::string(count, kBs));
    s.unsure = !gather(s, seconds(1), [&] { return emptyLine(s); });
}

Globals::SerialAnswers& answers();

// Where an erase (see eraseTypedLine) or a selection's prompt search made for the terminal
// keeps what it reads while the terminal is open.
std::string* gReadTap = nullptr;

// Characters sent without their CR wait in the drive's line: a line half-typed in the
// terminal and left there (its escape included: what a drive does with one is not known), a
// command cut off between its characters. The next command's characters would join them and
// its CR would run the whole as one line, so before anything else goes onto the line they
// are erased with backspaces, one for each, never ended with a CR (which would run them).
// The drive echoes a backspace that erases a character; one that finds the line empty does
// nothing. The account then decides, from the echoes, whether the line is clean.
// With the terminal open, what the erase reads (the echoes of the typed characters and of
// the backspaces) is the terminal's to show: its display then loses the erased characters.
void eraseTypedLine() {
    const int typed = answers().typed;
    if (typed <= 0 || !portOpen()) return;
    std::string read;
    if (G().gTerminalOpen != 0) gReadTap = &read;
    eraseUnfinishedLine(static_cast<size_t>(typed));
    gReadTap = nullptr;
    answers().forTerminal += read;
}

// Before the next thing goes onto the line: true when the drive's line is known clean. An
// unsure line is tried again: first what arrived since; an answer is awaited to its prompt;
// else a blank asks whether the drive listens now, and when it echoes it, one backspace more
// than the count (blank included) follows. The line is then clean when the count comes to 0,
// or when fewer backspaces came back than were sent: one found the line empty.
bool lineClean() {
    LineState& s = G().serialLine;
    if (s.unsure && s.port != lineName()) s = {};
    if (!s.unsure) {
        eraseTypedLine();
        return !G().serialLine.unsure;
    }
    if (inCount() > 0) account(s, readInput(0));
    const auto bound = 0.5;
    if (!emptyLine(s) && s.answering) gather(s, seconds(bound), [&] { return emptyLine(s); });
    if (!emptyLine(s) && !s.answering) {
        const int before = s.received;
        output(" ");
        if (gather(s, seconds(bound), [&] { return s.received > before; }) && !s.answering) {
            const int sent = s.held + 1;
            s.erasedEchoes = 0;
            output(std::string(static_cast<size_t>(sent), kBs));
            gather(s, seconds(bound), [&] { return emptyLine(s); });
            if (!s.answering && s.erasedEchoes < sent) s.held = 0;
        }
    }
    if (s.answering) gather(s, seconds(bound), [&] { return emptyLine(s); });
    s.unsure = !emptyLine(s);
    if (s.unsure) return false;
    eraseTypedLine();
    return !G().serialLine.unsure;
}

// The answers the drive still owes. Every line end sent to a drive is answered, and every
// answer ends with the drive's prompt after a line end of its own (the echo of the CR, or
// the last line of the reply): so the drive owes one answer per line end sent whose prompt
// has not been read. A selection ("\" and an address first on a line, then CR) is owed
// nothing: only a drive that is there answers it, and the one who selects reads that answer
// at once; after "\*" (every drive) no drive answers a line.
// What goes to the drive and what is read from it, by the layer or by the terminal, is
// taken into this account; a new port or line setting starts it afresh.
Globals::SerialAnswers& answers() {
    auto& a = G().serialAnswers;
    if (const std::string name = lineName(); a.port != name) {
        a = {};
        a.port = name;
    }
    return a;
}

// ---- the line gone ----

// How the boxes name the port: "COM4 (/dev/ttyUSB0)".
std::string portName() {
    const std::string name = G().Comm1.port().describe();
    return name.empty() ? "COM" + std::to_string(G().Comm1.commPort()) : name;
}

// The port is open for the program, but its device hung up or failed and cannot be had
// again (the port layer tries it again at each use, spaced out): not a drive that is silent
// on a working line, but no line at all.
bool lineGone() { return portOpen() && G().Comm1.lineDown(); }

// Inside a run whose line was found gone, an access fails at once and quietly; so does one
// of a handler whose screen closed between two of its exchanges (nothing more is sent for it).
bool runLineGone(int16_t& err) {
    if (exchangesEnded()) {
        err = kCommTimeOut;
        return true;
    }
    const auto& run = G().lineRun;
    if (run.depth == 0 || !run.gone) return false;
    err = kCommLineGone;
    return true;
}

// An access found the line gone: kCommLineGone, and the box where the access shows its
// errors. In a run the box is the run's only one, shown by whichever access finds it.
void lineGoneError(int16_t& err, bool showErrors, const std::string& sent, const std::string& title) {
    err = kCommLineGone;
    auto& run = G().lineRun;
    if (run.depth > 0) {
        run.gone = true;
        if (run.told) return;
        run.told = true;
        showErrors = true;
    }
    if (!showErrors) return;
    std::string command = sent;
    while (!command.empty() && (command.back() == kCr || command.back() == kLf)) command.pop_back();
    std::string text = "The line is gone: the serial port " + portName() +
                       " hung up or failed, so nothing reaches the drive.";
    if (!command.empty()) text += "\rThe data being sent was: " + quoted(command);
    text += "\r\rCheck the cable and the drive's power. TUNEDECK uses the port again once it is back.";
    box(text, Buttons::OK, Icon::Exclamation, title);
}

// ---- what the layer knows of each drive's timing ----
//
// A drive answers a line a turnaround after its line end: a few milliseconds on a drive
// beside the PC, far longer behind a serial device server or a radio link, and now and then
// longer still when it is busy writing its memory; each drive on a line has its own. What
// the layer learns of it (the silences a drive kept before it began an answer) is kept per
// port and multidrop address for as long as the program runs: a new line setting (a scan
// trying the other rate, a device pick opening the port again) does not make the drive
// quicker, and the first flush after it must not wait as though nothing were known.

using Timing = Globals::SerialTiming;

// How long a selection's answer is sought (FindSerialPrompt's window).
constexpr auto kPromptWindow = std::chrono::milliseconds(210);
// A command's first character waits this long for its echo: the least time a drive is given
// to begin the answer it owes before the layer takes it as gone.
constexpr auto kFirstEcho = std::chrono::seconds(2);
// The longest a line end's echo is awaited: the most a drive is ever given.
constexpr auto kLongestTurnaround = std::chrono::seconds(6);

// A multidrop address from its character ("1", "A"; small letters too); -1 for any other.
int addressOfChar(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

int portNumber() { return G().Comm1.commPort(); }

// The drive the line talks to on this port (the last selected, or the last whose prompt was
// read); -1 when not known yet.
int addressedDrive() {
    const auto& t = G().serialTiming.addressed;
    auto it = t.find(portNumber());
    return it == t.end() ? -1 : it->second;
}

Timing::Drive& timingOf(int address) { return G().serialTiming.drives[{portNumber(), address}]; }

clock::Duration recentLongest(const Timing::Drive& d) { return *std::max_element(d.recent.begin(), d.recent.end()); }

// The drive at `address` was silent for `d` before it began the answer it owed.
void noteSilence(int address, clock::Duration d) {
    auto& t = timingOf(address);
    d = std::clamp<clock::Duration>(d, clock::Duration::zero(), kLongestTurnaround);
    t.recent[t.next] = d;
    t.next = (t.next + 1) % t.recent.size();
    t.longest = std::max(t.longest, d);
}
void noteSilence(clock::Duration d) { noteSilence(addressedDrive(), d); }

// The longest silence the drive the line talks to has lately kept before an answer; for a
// drive not heard yet, the longest any drive on this port has lately kept.
clock::Duration lateTurnaround() {
    const auto& drives = G().serialTiming.drives;
    const int port = portNumber();
    if (auto it = drives.find({port, addressedDrive()}); it != drives.end()) {
        const auto own = recentLongest(it->second);
        if (own > clock::Duration::zero()) return own;
    }
    clock::Duration longest{};
    for (const auto& [key, d] : drives)
        if (key.first == port) longest = std::max(longest, recentLongest(d));
    return longest;
}

// How long a flush waits, after its CR or the drive's last character, for the answer it is
// owed: twice the longest silence the drive has lately kept before answering, so a drive with
// a long turnaround is read to its prompt; at least kDriveSilent, so a drive that is gone
// still shows within a moment. An answer later still is read by the next line's sender.
clock::Duration flushSilence() {
    return std::clamp<clock::Duration>(2 * lateTurnaround(), kDriveSilent, kLongestSilence);
}

// How long a device pick waits for the selected drive's prompt before it asks again, and
// again before it gives up: as long as a command's first character waits for its echo, and
// longer on a line whose drives have shown they need longer (twice the longest silence any
// drive on this port has kept before an answer), up to the line end's own echo time-out.
clock::Duration pickPatience() {
    clock::Duration longest{};
    const int port = portNumber();
    for (const auto& [key, d] : G().serialTiming.drives)
        if (key.first == port) longest = std::max(longest, d.longest);
    return std::clamp<clock::Duration>(2 * longest, kFirstEcho, kLongestTurnaround);
}

// Where what the settling of the line reads goes while the terminal is open: the terminal's
// to show, as it would have read it itself.
struct TerminalTap {
    std::string read;
    bool on = G().gTerminalOpen != 0 && gReadTap == nullptr;
    TerminalTap() {
        if (on) gReadTap = &read;
    }
    ~TerminalTap() {
        if (!on) return;
        gReadTap = nullptr;
        answers().forTerminal += read;
    }
};

// Selections still unanswered after their time (no drive at that address) are answered no
// more: a prompt that comes now belongs to a line sent since.
void dropStaleSelections(Globals::SerialAnswers& a, clock::TimePoint now) {
    if (a.selectionsDue > 0 && now >= a.selectionDueUntil) {
        a.selectionsDue = 0;
        a.owedAtSelection = 0;
    }
}

// A selection's CR has gone: the drive at its address answers it (only a drive that is
// there), once for each selection sent; "\*" selects every drive, and none answers.
void noteSelection(Globals::SerialAnswers& a) {
    const int port = portNumber();
    if (a.selection == "*") {
        a.selectionsDue = 0;
        a.owedAtSelection = 0;
        G().serialTiming.addressed.erase(port);
        return;
    }
    const int address = a.selection.size() == 1 ? addressOfChar(a.selection[0]) : -1;
    if (address < 0) return;  // no selection: the drive does nothing with it
    const auto now = clock::current().now();
    G().serialTiming.addressed[port] = address;
    dropStaleSelections(a, now);
    if (a.selectionsDue > 0 && a.selectionAddress == address) {
        ++a.selectionsDue;
    } else {
        a.selectionsDue = 1;
        a.owedAtSelection = a.owed;
    }
    a.selectionAddress = address;
    a.selectionSentAt = now;
    a.selectionDueUntil = now + (timingOf(address).answered ? pickPatience() : clock::Duration(kPromptWindow));
    if (a.owed == 0) {
        a.quietSince = now;
        a.heardSinceQuiet = false;
    }
}

// The drive's characters have just come (a wait on them ended): when they are the first of
// the answer it owed, the silence before them is its turnaround.
void noteAnswerBegun() {
    const auto& a = answers();
    if (a.heardSinceQuiet) return;
    const auto now = clock::current().now();
    if (a.owedAtSelection > 0) return;  // the answer of the drive selected before
    if (a.selectionsDue > 0)
        noteSilence(a.selectionAddress, now - a.selectionSentAt);
    else if (a.owed > 0)
        noteSilence(now - a.quietSince);
}

// Before anything new goes onto the line: what the drive still owes (the answers to the line
// ends sent before, a selection's answer) is read first, to its prompt, and discarded (while
// the terminal is open, kept for it to show), so that no character of the new line goes
// before the prompt of the line before and no answer is ever read as another's. An answer
// the drive has begun is read until it has been silent for as long as a flush waits (a
// drive with its prompt switched off has then answered); one it has not begun is awaited
// `timeoutSec` (at least a first character's echo time-out) from the line end it is owed for,
// or from the prompt of the answer before; a selection's, until its time (the drive's own
// time where it has answered on this port before, the prompt window otherwise: a scan's
// probes of empty addresses cost nothing more).
// False when the drive owed an answer, had sent nothing of it and was waited for in vain
// (here, or by the flush that left it owed): gone, deaf, or it lost the line end. The
// account then starts afresh either way; what the caller sends then is its own choice.
bool settleLine(int16_t timeoutSec) {
    if (!portOpen()) return true;
    {
        auto& a = answers();
        dropStaleSelections(a, clock::current().now());
        if (a.owed == 0 && a.selectionsDue == 0) return true;
    }
    TerminalTap tap;
    auto& c = clock::current();
    const clock::Duration timeout = std::max<clock::Duration>(std::chrono::seconds(std::max<int16_t>(timeoutSec, 0)), kFirstEcho);
    const clock::Duration quiet = flushSilence();
    bool waited = false;
    bool silent = false;
    for (;;) {
        if (inCount() > 0) {
            readInput(0);
            continue;
        }
        auto& a = answers();
        const auto now = c.now();
        if (a.owed == 0) dropStaleSelections(a, now);
        if (a.owed == 0 && a.selectionsDue == 0) break;
        const bool begun = a.heardSinceQuiet;
        const clock::TimePoint end = a.owed > 0 ? (begun ? a.lastHeard + quiet : a.quietSince + timeout) : a.selectionDueUntil;
        if (now >= end) {
            // Waited for in vain (an account that had gone stale before this wait is no sign
            // of a silent drive).
            silent = a.owed > 0 && !begun && (waited || a.overdue);
            a.owed = a.owedAtSelection = a.selectionsDue = 0;
            a.overdue = false;
            break;
        }
        waited = true;
        const bool came = waitFor(clock::Deadline(c, end - now), [] { return inCount() > 0; }, LineNext::Drive);
        if (came) {
            noteAnswerBegun();
        } else if (inCount() == 0 && c.now() < end) {
            // The line is gone: nothing more comes.
            auto& b = answers();
            silent = b.owed > 0;
            b.owed = b.owedAtSelection = b.selectionsDue = 0;
            b.overdue = false;
            break;
        }
    }
    return !silent;
}

} // namespace

namespace detail {

void noteSentToDrive(std::string_view bytes) {
    auto& a = answers();
    for (char c : bytes) {
        if (c == kCr) {
            a.typed = 0;
        } else if (c == kBs || c == kDel) {
            // A backspace takes one character off the line; on an empty line it does nothing.
            if (a.typed > 0) --a.typed;
            if (a.selecting) {
                if (!a.selection.empty()) a.selection.pop_back();
                else a.selecting = false;  // the "\" itself erased
            }
            if (a.typed == 0) a.lineStart = true;
            continue;
        } else if (c != kLf) {
            // Any other character may stay in the drive's line, a control character too:
            // what a drive does with an escape, say, is not known.
            ++a.typed;
        }
        if (a.selecting) {
            if (c == kCr) {
                a.selecting = false;
                a.nobodyAnswers = a.selection == "*";
                a.lineStart = true;
                noteSelection(a);
            } else if (c != kLf && a.selection.size() < 8) {
                a.selection += c;
            }
        } else if (c == '\\' && a.lineStart) {
            a.selecting = true;
            a.selection.clear();
        } else if (c == kCr) {
            a.lineStart = true;
            if (!a.nobodyAnswers) {
                const auto now = clock::current().now();
                dropStaleSelections(a, now);
                if (a.owed == 0 && a.selectionsDue == 0) {
                    a.quietSince = now;
                    a.heardSinceQuiet = false;
                }
                ++a.owed;
                a.lastOwedSent = now;
            }
        } else if (static_cast<unsigned char>(c) >= 32 && c != kDel) {
            a.lineStart = false;
        }
    }
}

void noteReadFromDrive(std::string_view bytes) {
    if (gReadTap) gReadTap->append(bytes);
    auto& a = answers();
    if (bytes.empty()) return;
    const auto now = clock::current().now();
    a.lastHeard = now;
    a.heardSinceQuiet = true;
    dropStaleSelections(a, now);
    for (char c : bytes) {
        if (c == kCr || c == kLf) {
            a.answering = true;
            a.tail.clear();
            continue;
        }
        if (!a.answering) continue;
        a.tail += c;
        if (a.tail.size() > 3) a.tail.erase(0, a.tail.size() - 3);
        if (!hasPrompt(a.tail.substr(a.tail.size() >= 2 ? a.tail.size() - 2 : 0))) continue;
        // The prompt names the drive that gave it ("1->"; "-->" at address 0): that drive is
        // there, and the line talks to it.
        if (a.tail.size() == 3 && a.tail[1] == '-' && a.tail[2] == '>') {
            const int address = a.tail[0] == '-' ? 0 : addressOfChar(a.tail[0]);
            if (address >= 0) {
                timingOf(address).answered = true;
                G().serialTiming.addressed[portNumber()] = address;
            }
        }
        a.answering = false;
        a.tail.clear();
        // Answers come in the order their lines were sent: those owed before a selection,
        // the selection's, then those owed since.
        if (a.owedAtSelection > 0) {
            --a.owedAtSelection;
            if (a.owed > 0) --a.owed;
        } else if (a.selectionsDue > 0) {
            --a.selectionsDue;
        } else if (a.owed > 0) {
            --a.owed;
        }
        if (a.owed == 0) a.overdue = false;
        a.quietSince = now;
        a.heardSinceQuiet = false;
    }
}

bool awaitOwedAnswers(clock::Duration silent, bool keep) {
    if (!portOpen()) return true;
    // What the drive owes is read as it comes, until its last prompt. A drive that has sent
    // nothing for `silent` since the last line end it was sent or its last character, answers
    // no more (it is gone, deaf, or was selected but is not there); nor is a drive that goes
    // on talking waited for beyond the longest wait for a prompt. The account then starts
    // afresh, unless `keep`: then what is still owed stays owed, for the next line's sender
    // to read first should it come later after all.
    constexpr auto kLongest = std::chrono::seconds(10);
    const clock::Deadline bound = seconds(std::chrono::duration<double>(kLongest).count());
    clock::TimePoint lastHeard{};
    if (inCount() > 0) {
        readInput(0);
        lastHeard = bound.clock().now();
    }
    while (answers().owed > 0) {
        const auto since = std::max({lastHeard, answers().lastHeard, answers().lastOwedSent});
        const auto silentUntil = since + silent;
        const auto now = bound.clock().now();
        if (now >= silentUntil || bound.expired()) break;
        const clock::Deadline next(bound.clock(), std::min<clock::Duration>(silentUntil - now, bound.remaining()));
        if (waitFor(next, [] { return inCount() > 0; }, LineNext::Drive)) {
            const auto heard = bound.clock().now();
            if (!answers().heardSinceQuiet) noteSilence(heard - std::max(since, answers().quietSince));
            readInput(0);
            lastHeard = heard;
        }
    }
    if (inCount() > 0) readInput(0);
    const bool settled = answers().owed == 0;
    if (!settled) {
        auto& a = answers();
        if (keep) {
            a.overdue = true;
        } else {
            a.owed = a.owedAtSelection = 0;
            a.overdue = false;
        }
    }
    return settled;
}

} // namespace detail

// ---------------------------------------------------------------------------------------

void TD3Routines::SerialPutStringWait(const std::string& text, const int16_t& timeoutSec,
                                      int16_t& err, const int16_t& showErrors) {
    if (!portOpen() || !isSerialAxis()) return;
    if (refusedInsideWait("SerialPutStringWait", text)) {
        err = kCommTimeOut;
        return;
    }
    if (runLineGone(err)) return;
    auto echoTimeOut = [&] {
        err = kCommTimeOut;
        if (showErrors) {
            Result r = box(joinCr({"** Error #1 - Data Echo Time Out **",
                                   "The Data being sent was: " + quoted(lessLast(text))}),
                           Buttons::OKCancel, Icon::Exclamation, "Serial Put String Wait");
            G().gSerialCancel = r == Result::Cancel ? 1 : 0;
        }
    };
    // A missing echo on a line that is gone is said as such: waiting on it is pointless.
    auto noEcho = [&] {
        if (lineGone())
            lineGoneError(err, showErrors != 0, text, "Serial Line Gone");
        else
            echoTimeOut();
    };
    if (lineGone()) {
        lineGoneError(err, showErrors != 0, text, "Serial Line Gone");
        return;
    }
    // Not a character before the prompt of the line before: what the drive still owes (an
    // answer later than a flush waited, the rest of one a reader left, a selection's) is read
    // first, as the answer of its own line. A drive that never sends an answer it owes is not
    // sent the command: its first character would only wait out its echo too.
    if (!text.empty() && !settleLine(timeoutSec)) {
        noEcho();
        return;
    }
    // A new command on a quiet line: what the user did during the last exchange goes first
    // (a poll pass gives way here, between two of its commands).
    if (const auto& a = answers(); a.owed == 0 && a.typed == 0 && !text.empty()) {
        exchangeGap();
        // The screen whose command this was closed meanwhile: nothing of it goes out.
        if (runLineGone(err)) return;
    }
    // Nothing goes onto a line that may still hold part of an earlier command.
    if (!text.empty() && !lineClean()) {
        noEcho();
        return;
    }
    // Characters of the current line the drive echoed and holds: printable ones (a control
    // character such as the escape that ends an editor's run is not echoed; whether the drive
    // keeps it is not known, so the next sender erases it with what else is left typed).
    size_t inLine = 0;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 32 && c != kDel) ++inLine;
        const int noted = inCount();
        // A character that may go without an echo is not given the time-out of a drive that
        // hears nothing: an editor's run aborted with an escape would hold the screen for
        // seconds on a drive that takes it silently.
        const clock::Deadline deadline =
            mayGoUnechoed(c) ? unechoedWait(timeoutSec) : seconds(c == kCr ? 6 : timeoutSec);
        const auto sentAt = deadline.clock().now();
        output(std::string_view(&c, 1));
        // After the CR the drive answers (at least CR LF and its prompt): the line is its.
        waitFor(deadline, [&] { return inCount() != noted; }, c == kCr ? LineNext::Answer : LineNext::Program);
        if (c == kCr && inCount() != noted) noteSilence(deadline.clock().now() - sentAt);
        if (inCount() == noted) {
            // Without its CR's echo the drive may hold the whole line, or be answering it
            // late: the line is left unsure, for the next command to make clean first.
            if (c == kCr)
                noteUnfinishedLine();
            else if (inLine > 0)
                eraseUnfinishedLine(inLine);
            noEcho();
            return;
        }
        if (c == kCr) inLine = 0;
    }
    err = kCommOk;
}

void TD3Routines::SerialOutput(const std::string& text) {
    if (!portOpen()) return;
    if (!isSerialAxis() && !G().gDeviceExplorerOpen) return;
    if (refusedInsideWait("SerialOutput", text)) return;
    if (int16_t e = kCommOk; runLineGone(e)) return;
    // Written as it is, but not before the prompts of the lines before: a selection or a CR
    // sent into an answer still coming would have its own answer taken for that one.
    if (!text.empty()) settleLine(2);
    if (!G().serialLine.unsure) eraseTypedLine();
    output(text);
}

// ---------------------------------------------------------------------------------------

void CommLibrary::GetSerialEcho(const std::string& cmd, std::string& echo,
                                const int16_t& timeoutSec, int16_t& err,
                                const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    echo.clear();
    if (refusedInsideWait("GetSerialEcho", cmd)) {
        err = kCommTimeOut;
        return;
    }
    if (runLineGone(err)) return;
    auto deadline = seconds(timeoutSec);
    char last = 0;
    bool stalled = false;
    while (!deadline.expired() && last != kLf) {
        if (inCount() > 0) {
            std::string c = readInput(1);
            if (c.empty()) continue;
            last = c[0];
            if (kept(last)) echo += last;
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            stalled = true;
            break;
        }
    }
    std::string head;
    if ((stalled || deadline.expired()) && lineGone()) {
        lineGoneError(err, showErrors != 0, cmd, "Serial Line Gone");
        return;
    }
    if (stalled || deadline.expired()) {
        err = echo.empty() ? kCommTimeOut : kCommTimeOutPart;
        head = err == kCommTimeOut ? "** Error #1 - Time Out, No Echo **"
                                   : "** Error #1 - Time Out, Not Enough Echo Characters **";
    } else if (echo + '\r' == cmd) {
        err = kCommOk;
        return;
    } else if (contains(echo, "\a")) {
        err = kCommDeviceError;
        head = "** Error #4 - Error Message Received **";
    } else {
        err = kCommEchoMismatch;
        head = "** Error #3 - Echo & Command Did Not Match **";
    }
    if (!showErrors) return;
    std::string expected = "Echo expected: " + quoted(lessLast(cmd));
    std::string received = "Echo received: " + quoted(echo);
    std::string text = err <= kCommTimeOutPart ? joinCr({head, expected, received, ""})
                                               : joinCr({head, expected, received});
    box(text, Buttons::OK, Icon::Exclamation, "Get Serial Echo");
}

void CommLibrary::GetSerialData(const std::string& cmd, std::string& data,
                                const int16_t& timeoutSec, int16_t& err,
                                const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    data.clear();
    if (refusedInsideWait("GetSerialData", cmd)) {
        err = kCommTimeOut;
        return;
    }
    if (runLineGone(err)) return;
    auto deadline = seconds(timeoutSec);
    char last = 0;
    bool stalled = false;
    while (!deadline.expired() && last != kLf) {
        if (inCount() > 0) {
            std::string c = readInput(1);
            if (c.empty()) continue;
            last = c[0];
            if (kept(last)) data += last;
            if (contains(data, "->")) {
                data.clear();
                err = kCommTimeOutPart;
                return;
            }
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            stalled = true;
            break;
        }
    }
    if ((stalled || deadline.expired()) && lineGone()) {
        lineGoneError(err, showErrors != 0, cmd, "Serial Line Gone");
        return;
    }
    if (stalled || deadline.expired()) {
        err = kCommTimeOut;
        if (showErrors)
            box("** Error #1 - Time Out, No Data Received **", Buttons::OK, Icon::Exclamation,
                "Get Serial Data");
        return;
    }
    if (!contains(data, "\a")) {
        err = kCommOk;
        return;
    }
    if (data[0] == kBel) data.erase(0, 1);
    err = kCommDeviceError;
    if (showErrors)
        box(joinCr({"** Error #4 - Error Message Received **", data, cmd}), Buttons::OK,
            Icon::Exclamation, "Get Serial Data");
}

void CommLibrary::GetSerialPrompt(const std::string& cmd, int16_t& err, const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    if (refusedInsideWait("GetSerialPrompt", cmd)) {
        err = kCommTimeOut;
        return;
    }
    if (runLineGone(err)) return;
    err = kCommOk;
    auto deadline = seconds(G().gFirmwareVersion >= 330 ? 10 : 8);
    std::string gathered;
    for (;;) {
        if (hasPrompt(gathered)) {
            auto bel = gathered.find(kBel);
            if (bel == std::string::npos) return;
            if (inCount() > 0) gathered += readInput(0);
            err = kCommDeviceError;
            if (showErrors) {
                bel = gathered.find(kBel);
                std::string driveText;
                auto cr = gathered.find(kCr, bel);
                if (cr != std::string::npos) driveText = gathered.substr(bel + 1, cr - bel);
                std::string text = "** Error #4 - Error Message Received **\r" + driveText +
                                   (driveText.empty() ? "" : "\r") + cmd;
                Result r = box(text, Buttons::OKCancel, Icon::Exclamation, "Get Serial Prompt");
                G().gSerialCancel = r == Result::Cancel ? 1 : 0;
            }
            return;
        }
        if (inCount() > 0) {
            gathered += readInput(0);
            continue;
        }
        if (deadline.expired()) break;
        if (!waitFor(deadline, [] { return inCount() > 0; }) && inCount() == 0) break;
    }
    if (lineGone()) {
        lineGoneError(err, showErrors != 0, cmd, "Serial Line Gone");
        return;
    }
    err = kCommTimeOut;
    if (showErrors)
        box(joinCr({"** Error #1 - Time Out, No Echo **", "Data received: " + gathered}),
            Buttons::OK, Icon::Exclamation, "Get Serial Prompt");
}

void CommLibrary::SerialLineInput(std::string& line, const int16_t& timeoutSec, int16_t& err,
                                  const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    line.clear();
    if (refusedInsideWait("SerialLineInput", "")) {
        err = kCommTimeOut;
        return;
    }
    if (runLineGone(err)) return;
    auto deadline = seconds(timeoutSec);
    while (!deadline.expired()) {
        if (inCount() > 0) {
            std::string s = readInput(1);
            if (s.empty()) continue;
            char c = s[0];
            if (kept(c)) line += c;
            if (c == kBs && !line.empty()) line.pop_back();
            if (c == kLf) {
                err = kCommOk;
                return;
            }
            if (contains(line, "->")) {
                err = kCommTimeOutPart;
                return;
            }
        } else if (!waitFor(deadline, [] { return inCount() > 0; }, LineNext::Drive)) {
            break;
        }
    }
    if (lineGone()) {
        lineGoneError(err, showErrors != 0, "", "Serial Line Gone");
        return;
    }
    err = kCommTimeOut;
    if (showErrors)
        box("** Error #1 - Time Out, No Echo **", Buttons::OK, Icon::Exclamation,
            "Serial Line Input");
}

void CommLibrary::SendCommandNoPrompt(std::string& cmd, int16_t& err, const int16_t& showErrors) {
    if (!isSerialAxis()) return;
    if (cmd.empty() || cmd.back() != kCr) cmd += kCr;
    if (hasLineBreak(std::string_view(cmd).substr(0, cmd.size() - 1))) {
        err = kCommDeviceError;
        if (showErrors) refusedBox(cmd, "Get Serial Echo");
        return;
    }
    TD3Routines::SerialPutStringWait(cmd, 2, err, showErrors);
    if (err == kCommOk) {
        std::string echo;
        GetSerialEcho(cmd, echo, 4, err, showErrors);
    }
}

void CommLibrary::SendCommandNoPrompt(std::string&& cmd, int16_t& err, const int16_t& showErrors) {
    SendCommandNoPrompt(cmd, err, showErrors);
}

namespace {

// The start of a prompt a search read as its window ended ("--" of "-->"), when nothing has
// been read since: the rest comes to the next search, which reads the prompt whole (a drive
// answering a selection late, its prompt split between two probes of a scan).
struct PromptStart {
    std::string text;
    clock::TimePoint heard{};
};
PromptStart& promptStart() {
    static PromptStart p;
    return p;
}

// Reads everything that comes until the text read holds a prompt's "->" or `until` passes;
// true when it does.
bool seekPrompt(std::string& gathered, const clock::Deadline& until) {
    if (const PromptStart start = std::exchange(promptStart(), {}); !start.text.empty() && start.heard == answers().lastHeard)
        gathered = start.text + gathered;
    while (!contains(gathered, "->")) {
        if (inCount() > 0) {
            gathered += readInput(0);
            continue;
        }
        if (until.expired() || !waitFor(until, [] { return inCount() > 0; })) {
            if (inCount() > 0) continue;
            // A prompt begun on a line of its own: at most its address character and "-".
            const size_t line = gathered.find_last_of("\r\n");
            const std::string tail = line == std::string::npos ? std::string() : gathered.substr(line + 1);
            if (!tail.empty() && tail.size() <= 2 && tail.back() == '-') promptStart() = {tail, answers().lastHeard};
            return false;
        }
        noteAnswerBegun();
    }
    return true;
}

// The address a prompt names: "-->" or "0->" 0, "1->" to "9->" 1 to 9, "A->" to "V->" 10 to
// 31, tested in that order; -1 for none.
int16_t promptAddress(const std::string& gathered) {
    if (contains(gathered, "-->") || contains(gathered, "0->")) return 0;
    for (int a = 1; a < kMultidropAddresses; ++a)
        if (contains(gathered, std::string(1, MultidropChar(a)) + "->")) return static_cast<int16_t>(a);
    return -1;
}

void promptTimeOutBox(const std::string& gathered) {
    box(joinCr({"** Error #1 - Time Out, No Echo Received from Drive**", "Data received: " + gathered}),
        Buttons::OK, Icon::Exclamation, "Find Serial Prompt");
}

} // namespace

void CommLibrary::FindSerialPrompt(int16_t& address, int16_t& timedOut, const int16_t& showErrors) {
    if (!isSerialAxis() && !G().gDeviceExplorerOpen) return;
    if (refusedInsideWait("FindSerialPrompt", "") || exchangesEnded()) {
        timedOut = 1;
        address = -1;
        return;
    }
    timedOut = 0;
    std::string gathered;
    if (!seekPrompt(gathered, clock::Deadline(kPromptWindow))) {
        timedOut = 1;
        address = -1;
        if (showErrors) promptTimeOutBox(gathered);
        return;
    }
    address = promptAddress(gathered);
}

void CommLibrary::PickSerialDrive(const int16_t& address, int16_t& found, int16_t& timedOut,
                                  const int16_t& showErrors) {
    if (!isSerialAxis() && !G().gDeviceExplorerOpen) return;
    if (!portOpen() || address < 0 || address >= kMultidropAddresses) {
        found = -1;
        timedOut = 1;
        return;
    }
    const std::string selection = std::string("\\") + MultidropChar(address) + "\r";
    TD3Routines::SerialOutput(selection);
    if (refusedInsideWait("PickSerialDrive", "") || exchangesEnded()) {
        timedOut = 1;
        found = -1;
        return;
    }
    timedOut = 0;
    std::string gathered;
    const auto sentAt = clock::current().now();
    // The prompt window first, as every search for a prompt; then, for a drive that answers
    // later (busy, or behind a device server), as long as the line has shown a drive may
    // take before it answers.
    bool seen = seekPrompt(gathered, clock::Deadline(kPromptWindow));
    if (!seen) {
        const auto until = sentAt + pickPatience();
        const auto now = clock::current().now();
        seen = now < until && seekPrompt(gathered, clock::Deadline(until - now));
    }
    // Still no prompt: the selection may have been lost on the way. The drive is asked once
    // more, and given as long again. The prompt that comes may be the first selection's,
    // later than the line ever showed: the second's is then still due, and whatever goes onto
    // the line next reads it first (or waits as long for it, when the first was lost).
    if (!seen) {
        TD3Routines::SerialOutput(selection);
        seen = seekPrompt(gathered, clock::Deadline(pickPatience()));
        if (auto& a = answers(); seen && a.selectionAddress == address) {
            ++a.selectionsDue;
            a.selectionDueUntil = clock::current().now() + pickPatience();
        }
    }
    if (!seen) {
        timedOut = 1;
        found = -1;
        if (showErrors) promptTimeOutBox(gathered);
        return;
    }
    found = promptAddress(gathered);
}

void CommLibrary::FindSerialPromptForTerminal(int16_t& address, int16_t& timedOut) {
    std::string read;
    if (G().gTerminalOpen != 0) gReadTap = &read;
    FindSerialPrompt(address, timedOut, 0);
    gReadTap = nullptr;
    answers().forTerminal += read;
}

std::string CommLibrary::TakeSerialInput() {
    auto& c = G().Comm1;
    if (!c.portOpen()) return {};
    const int len = c.inputLen();
    std::string got = std::exchange(answers().forTerminal, {}) + readInput(0);
    c.setInputLen(len);
    return got;
}

void CommLibrary::FlushSerialInput() {
    auto& g = G();
    if (g.gControllerType != kSerialDrive || !portOpen() || g.gCommMode != kOnLine) return;
    if (refusedInsideWait("FlushSerialInput", "\r")) return;
    if (int16_t e = kCommOk; runLineGone(e)) return;
    // Not even the flush's CR goes before the prompt of an answer still coming (the rest of
    // a reply its reader left, an answer later than an earlier flush waited, a selection's):
    // it is read first. A drive that did not send an answer it owed is not sent another CR to
    // owe: the flush has nothing to wait for.
    const bool answering = settleLine(2);
    // A CR would run what an unsure line still holds of a broken command.
    const bool clean = answering && lineClean();
    // Everything received is discarded, also what an erase kept for the terminal.
    answers().forTerminal.clear();
    if (!clean) return;
    TD3Routines::SerialOutput("\r");
    // The drive takes the CR only after what it is still saying (the rest of an earlier
    // answer), and answers it a turnaround later, its prompt last: an answer left behind
    // would be read by the next exchange as its echo, and every exchange after it would read
    // the one before's answer. So the flush reads until the drive owes no answer (the
    // prompt of the CR's answer has come), not for a fixed time from the CR. A drive that
    // has been silent since the CR or its last character for twice the longest turnaround it
    // has lately had (at least kDriveSilent) is taken to answer no more for now: the answer
    // stays owed, and the next command reads it first should it come late after all.
    // Everything received is discarded.
    awaitOwedAnswers(flushSilence(), true);
}

int16_t CommLibrary::FindControlChar(const int16_t& start, const std::string& text) {
    if (start < 1) return 0;
    for (size_t i = static_cast<size_t>(start) - 1; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) <= 32) return static_cast<int16_t>(i + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// COM port and terminal

int16_t TD3Routines::OpenComPort(const int16_t& port, const int32_t& baud) {
    auto& g = G();
    std::optional<serial::OpenProblem> problem;
    try {
        if (g.Comm1.portOpen()) {
            // The open purges what has arrived: what the drive has answered by now is taken
            // into the account of the answers it owes first, or they would be waited for.
            if (inCount() > 0) readInput(0);
            g.Comm1.setPortOpen(false);
        }
        g.Comm1.setCommPort(port);
        g.Comm1.setSettings(std::to_string(baud) + "," + g.gParity + "," +
                            std::to_string(g.gDataBits) + "," + std::to_string(g.gStopBits));
        g.Comm1.setPortOpen(true);
        g.gCommMode = kOnLine;
        g.serialLine = {};
        // The same port at the same settings keeps its account of the answers the drive
        // still owes: they come on the port opened again. On another port or at another rate
        // the account starts afresh (answers() sees the new line); what is known of the
        // drives' timing stays either way.
        return kComPortOpened;
    } catch (const serial::CommError& e) {
        problem = serial::explainOpenFailure(e);
    }
    g.gCommMode = kOffLine;
    if (g.hooks.setOffLineChecked) g.hooks.setOffLineChecked(true);
    // The device and the system's reason tell the person what to fix (a wrong device in
    // the settings, a missing adapter, a group they are not in); the same goes to the
    // standard error, where a box may not be seen.
    const std::string head = "Error Opening Com Port: Com" + std::to_string(port);
    std::vector<std::string> lines{head};
    if (problem) {
        log::write(log::Level::Error, "serial", head + ": " + problem->line());
        lines.push_back(problem->cause);
        if (!problem->advice.empty()) lines.push_back(problem->advice);
    }
    lines.insert(lines.end(), {"", "Change Communications Settings?"});
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "\r") + l;
    Result r = box(text, Buttons::YesNo, Icon::Question, "Communications Error");
    return r == Result::Yes ? kComPortChangeSettings : kComPortStayOffLine;
}

void TD3Routines::TerminalSend(const std::string& text) {
    auto& g = G();
    if (g.gControllerType == kSerialDrive && g.gCommMode == kOnLine) {
        if (!refusedInsideWait("TerminalSend", text)) output(text);
        return;
    }
    if (g.hooks.appendTerminalText) g.hooks.appendTerminalText(text);
    if (!text.empty() && text.back() == kCr) CommLibrary::ShowTerminalPrompt();
}

void CommLibrary::ShowTerminalPrompt() {
    auto& g = G();
    auto append = [&](const std::string& t) {
        if (g.hooks.appendTerminalText) g.hooks.appendTerminalText(t);
    };
    if (g.gCommMode == kOnLine && g.gControllerType == kVlscAxis) append("\r\n-->");
    if (g.gCommMode == kOffLine) {
        append("\r\nOff-Line>");
        return;
    }
    if (g.gCommMode == kDemo) {
        append("\r\nDemo Off-Line>");
        return;
    }
    if (!portOpen() || refusedInsideWait("ShowTerminalPrompt", "\r") || exchangesEnded()) return;
    // The CR must not run what an earlier user left typed on the line.
    if (!G().serialLine.unsure) eraseTypedLine();
    output("\r");
}

int CommLibrary::TypedOnLine() { return portOpen() ? answers().typed : 0; }

// ---------------------------------------------------------------------------------------

CommLibrary::LineRun::LineRun() {
    auto& run = G().lineRun;
    if (run.depth++ == 0) run.gone = run.told = false;
}

CommLibrary::LineRun::~LineRun() {
    auto& run = G().lineRun;
    if (run.depth > 0 && --run.depth == 0) run.gone = run.told = false;
}

bool CommLibrary::LineRun::lineGone() const {
    const auto& run = G().lineRun;
    return run.depth > 0 && run.gone;
}

// ---------------------------------------------------------------------------------------

void TD3Routines::DestroyAllDevices() {
    const VqApi& api = vqApi();
    if (!api.VQCreateDeviceIterator || !api.VQGetNextDevice || !api.VQDestroyDevice ||
        !api.VQDestroyDeviceIterator)
        return;
    // One device per walk: destroying under a running iterator moves the list beneath its
    // cursor, so the device after each one destroyed would be skipped and left in the list.
    // Controllers come first and take their axes with them.
    for (;;) {
        VQITERATOR it = api.VQCreateDeviceIterator(0, 0);
        if (!it) return;
        const VQHANDLE d = api.VQGetNextDevice(it);
        api.VQDestroyDeviceIterator(it);
        if (!d || api.VQDestroyDevice(d) != 0) return;
    }
}

} // namespace tunedeck::configurator
