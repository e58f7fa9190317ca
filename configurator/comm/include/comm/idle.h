// One idle hook for every communication wait on the program's thread: the serial protocol's
// echo and reply waits, the procedure polls of up to two minutes, the pauses between
// commands. The program sets it to the screen kit's waitWithoutInput, so the windows keep
// painting and timers keep running while user input is held until the wait ends; without a
// hook (libraries, tests of this layer) a wait simply blocks on its clock.
//
// The program runs on one thread; the hook is set once at start.
#pragma once

#include "platform/clock.h"

#include <functional>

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

} // namespace tunedeck::configurator
