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

// A drive that has sent nothing for this long since the last character it was sent says
// nothing more on its own: an echo comes a character time or two after its character at the
// rates a drive line runs.
constexpr auto kDriveSilent = std::chrono::milliseconds(100);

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

OwedAnswers& account();
std::string& forTerminal();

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
    const int typed = account().typed();
    if (typed <= 0 || !portOpen()) return;
    std::string read;
    if (G().gTerminalOpen != 0) gReadTap = &read;
    eraseUnfinishedLine(static_cast<size_t>(typed));
    gReadTap = nullptr;
    forTerminal() += read;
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

// What the drives on the port owe and what they have shown of their timing (see
// comm/owed_answers.h): what goes to the drive and what is read from it, by the layer or by
// the terminal, is taken into it; a new port or line setting starts the account of what is
// owed afresh, and what was read for the terminal with it.
OwedAnswers& account() {
    auto& a = G().serialAccount;
    if (a.useLine(G().Comm1.commPort(), G().Comm1.settings())) G().serialForTerminal.clear();
    return a;
}

// What the layer read while the terminal was open, for the terminal's reader to show.
std::string& forTerminal() {
    account();
    return G().serialForTerminal;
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

// ---- what the drives owe ----

// Where what the settling of the line reads goes while the terminal is open: the terminal's
// to show, as it would have read it itself.
struct TerminalTap {
    std::string read;
    bool on;
    explicit TerminalTap(bool wanted) : on(wanted && G().gTerminalOpen != 0 && gReadTap == nullptr) {
        if (on) gReadTap = &read;
    }
    ~TerminalTap() {
        if (!on) return;
        gReadTap = nullptr;
        forTerminal() += read;
    }
};

// The one reader of what the drives owe: reads what comes, each answer to its prompt, as
// long as the account's patience `p` gives the answer at the head, and discards it (while
// the terminal is open and `forTerminal`, keeps it for the terminal to show). False when a
// drive owed an answer to a line end, had sent nothing of it and was waited for in vain
// (here, or by a reader that kept it owed), or when the line went with one owed.
bool readOwed(const OwedAnswers::Patience& p, bool forTerminal) {
    if (!portOpen()) return true;
    auto& c = clock::current();
    if (account().owed(c) == 0) return true;
    TerminalTap tap(forTerminal);
    const auto began = c.now();
    bool waited = false;
    for (;;) {
        if (inCount() > 0) {
            readInput(0);
            continue;
        }
        const OwedAnswers::Next next = account().next(p, began, waited, c);
        if (next.done) return !next.silent;
        waited = true;
        const bool came = waitFor(clock::Deadline(c, next.until - c.now()), [] { return inCount() > 0; }, LineNext::Drive);
        // Woken before its time with nothing: the line is gone, nothing more comes.
        if (!came && inCount() == 0 && c.now() < next.until) return !account().lineGone();
    }
}

// Before anything new goes onto the line: what the drive still owes (the answers to the line
// ends sent before, a selection's answer) is read first, to its prompt, and discarded (while
// the terminal is open, kept for it to show), so that no character of the new line goes
// before the prompt of the line before and no answer is ever read as another's. An answer
// owed is awaited `timeoutSec` (at least a first character's echo time-out) from when the
// drive could take its line, one begun until the drive has been silent for as long as a
// flush waits; a selection's, until its window. False as readOwed says: the account then
// starts afresh either way; what the caller sends then is its own choice.
bool settleLine(int16_t timeoutSec) { return readOwed(account().beforeCommand(timeoutSec), true); }

} // namespace

namespace detail {

void noteSentToDrive(std::string_view bytes) { account().sent(bytes, clock::current()); }

void noteReadFromDrive(std::string_view bytes) {
    if (gReadTap) gReadTap->append(bytes);
    account().read(bytes, clock::current());
}

bool awaitOwedAnswers(clock::Duration silent, bool keep) {
    const bool answered = readOwed(OwedAnswers::allOf(silent, keep), false) && account().owed(clock::current()) == 0;
    // Anything else received is discarded.
    if (inCount() > 0) readInput(0);
    return answered;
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
    if (account().owed(clock::current()) == 0 && account().typed() == 0 && !text.empty()) {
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
        output(std::string_view(&c, 1));
        // After the CR the drive answers (at least CR LF and its prompt): the line is its.
        waitFor(deadline, [&] { return inCount() != noted; }, c == kCr ? LineNext::Answer : LineNext::Program);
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
    if (const PromptStart start = std::exchange(promptStart(), {}); !start.text.empty() && start.heard == account().lastHeard())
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
            if (!tail.empty() && tail.size() <= 2 && tail.back() == '-') promptStart() = {tail, account().lastHeard()};
            return false;
        }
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
    if (!seekPrompt(gathered, clock::Deadline(OwedAnswers::kPromptWindow))) {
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
    bool seen = seekPrompt(gathered, clock::Deadline(OwedAnswers::kPromptWindow));
    if (!seen) {
        const auto until = sentAt + account().pickPatience();
        const auto now = clock::current().now();
        seen = now < until && seekPrompt(gathered, clock::Deadline(until - now));
    }
    // Still no prompt: the selection may have been lost on the way. The drive is asked once
    // more, and given as long again. The prompt that comes may be the first selection's,
    // later than the line ever showed: the second's is then still due, and whatever goes onto
    // the line next reads it first (or waits as long for it, when the first was lost).
    if (!seen) {
        // Between the two selections, as between two exchanges of a screen's reads: a Stop
        // the user clicked while the pick waited acts now (its command goes out first), and
        // a pick whose screen closed meanwhile asks no more.
        exchangeGap();
        if (exchangesEnded()) {
            timedOut = 1;
            found = -1;
            return;
        }
        TD3Routines::SerialOutput(selection);
        seen = seekPrompt(gathered, clock::Deadline(account().pickPatience()));
        if (seen) account().selectedTwice(address, clock::current());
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
    forTerminal() += read;
}

std::string CommLibrary::TakeSerialInput() {
    auto& c = G().Comm1;
    if (!c.portOpen()) return {};
    const int len = c.inputLen();
    std::string got = std::exchange(forTerminal(), {}) + readInput(0);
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
    // it is read first. An answer the drive has begun (its CR's echo has come) is awaited as
    // a command would await it; one of which nothing has come only as long as the flush
    // itself waits: a silent line is not a slow drive. A drive that did not send an answer it
    // owed is not sent another CR to owe: the flush has nothing to wait for.
    const bool answering = readOwed(account().beforeFlush(), true);
    // A CR would run what an unsure line still holds of a broken command.
    const bool clean = answering && lineClean();
    // Everything received is discarded, also what an erase kept for the terminal.
    forTerminal().clear();
    if (!clean) return;
    TD3Routines::SerialOutput("\r");
    // The drive echoes the CR at once and answers it a turnaround later, its prompt last,
    // after what it was still saying (the rest of an earlier answer): an answer left behind
    // would be read by the next exchange as its echo. So the flush reads until its CR's
    // prompt has come, not for a fixed time from the CR; at most for twice the longest
    // turnaround the drive has lately had (at least 0.1 s, on a line where no drive has
    // answered later). An answer later still stays owed, and the next sender reads it
    // first. Everything received is discarded.
    readOwed(account().afterFlush(), false);
    if (inCount() > 0) readInput(0);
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
        // the account starts afresh (account() sees the new line); what is known of the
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

int CommLibrary::TypedOnLine() { return portOpen() ? account().typed() : 0; }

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
