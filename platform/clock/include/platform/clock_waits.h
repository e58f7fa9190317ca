// How many waits are in progress on a virtual clock (threads inside its waitUntil). A test
// that moves time itself first waits until the code under test is waiting, however late a
// busy machine runs its thread; otherwise a wait that starts after the move runs from the
// moved time and never ends.
#pragma once

#include "platform/clock.h"

#include <cstddef>

namespace tunedeck::clock {

size_t waitsInProgress(const VirtualClock& c);

} // namespace tunedeck::clock
