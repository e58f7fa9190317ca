// One idle hook for every communication wait on the program's thread: the serial protocol's
// echo and reply waits, the procedure polls of up to two minutes, the pauses between
// commands. The program sets it to the screen kit's waitWithoutInput, so the windows keep
// painting and timers keep running while user input is held until the wait ends; without a
// hook (libraries, tests of this layer) a wait simply blocks on its clock.
//
// The program runs on one thread; the hook is set once at start.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck::configurator {

// Waits until done() answers true or the deadline passes; returns the last answer of done().
// `wakeFd`, when not -1, is a descriptor that becomes readable when done() may have changed
// (the serial port), so the wait looks at once instead of at its next step.
using IdleHook = std::function<bool(const std::function<bool()>& done, const clock::Deadline& deadline,
                                    int wakeFd)>;

// Installs the hook (empty: none); returns the one installed before.
IdleHook setIdleHook(IdleHook hook);
bool hasIdleHook();

// Through the hook when there is one; else blocks on the deadline's clock, looking at done()
// every `step`.
bool idleWait(const std::function<bool()>& done, const clock::Deadline& deadline, int wakeFd = -1);
// A pause of `d` on clock `c` (through the hook: the windows stay alive meanwhile).
void idleSleep(clock::Duration d, clock::Clock& c = clock::current());
// Lets the windows live once between two blocking calls (nothing without a hook).
void idleOnce();

// The moment the windows last had their turn: the event loop woke for something (the click
// that starts an exchange, a poll timer) or a communication wait ran it. The serial waits
// count their next turn from it, so an exchange that starts from the event loop lets the
// line run before it hands the windows a turn again.
void noteWindowsServed();
std::chrono::steady_clock::time_point windowsLastServed();

// ---- Between two exchanges ----
//
// Called just before a command goes onto a serial line on which no exchange is in progress
// (the drive owes no answer, nothing is typed on its line). The program sets it to the screen
// kit's betweenExchanges: a poll pass lets the user's input held during its last exchange run
// there, so a click's command follows the command that was on the line. It may throw to end
// the pass; nothing of the command has touched the line then.
void setExchangeGapHook(std::function<void()> hook);
void exchangeGap();

// ---- A closed screen's remaining exchanges ----
//
// A screen closed between two exchanges of a handler's reads (exchangeGap, above): the
// handler's remaining exchanges end at once and quietly (nothing goes onto the line or to
// the device API, no box of this layer comes up) until the handler is back in the event
// loop. The program sets the rule to the screen kit's handlerReadsEnded.
void setExchangesEndedRule(std::function<bool()> rule);
bool exchangesEnded();

// ---- One exchange at a time on the line ----
//
// The windows live inside every communication wait (timers, sockets, window messages run),
// so something running there could start a second exchange while the first waits for its
// echo or answer. The waits count themselves here; the screen kit's poll loops and the main
// window's idle poll skip their passes while the count is above zero (installIdleHook wires
// it), and the serial routines refuse, as the last line of defence, to begin an exchange
// while another one's wait is in progress: the line is not touched and the refusal logged.

// Communication waits in progress (idleWait, idleSleep, idleOnce and the port waits).
int lineWaitDepth();
// Holds the count up for its life (a wait of the layer that does not go through idleWait).
class LineWait {
public:
    LineWait();
    ~LineWait();
    LineWait(const LineWait&) = delete;
    LineWait& operator=(const LineWait&) = delete;
};
// True, with the refusal logged and counted, when an exchange (`routine`, sending `what`)
// would begin inside another exchange's wait; the caller then leaves the line alone.
bool refusedInsideWait(std::string_view routine, std::string_view what);
// The refusals so far ("routine: what"), oldest first; the tests check none happened.
std::vector<std::string> lineRefusals();
void clearLineRefusals();

} // namespace tunedeck::configurator
