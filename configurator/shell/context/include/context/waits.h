// Every communication wait of the program through the kit's waitWithoutInput: the windows
// paint and timers run during a wait, user input is held until it ends.
#pragma once

namespace tunedeck::configurator {

// Sets the communication layer's idle hook to kit::waitWithoutInput (the program does it
// once at start; screen tests do it in their fixture, as the program does).
void installIdleHook();
// Takes it away again (tests).
void removeIdleHook();

} // namespace tunedeck::configurator
