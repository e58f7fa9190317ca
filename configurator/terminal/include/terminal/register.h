// Plugs the terminal's screens into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::terminal {

// frmTerminal and frmFind; the context's appendTerminalText service shows text in the open
// terminal (nothing while it is closed).
void registerScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::terminal
