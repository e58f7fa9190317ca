// Plugs the current and position loop screens into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::loops {

// frmCurrent.
void registerCurrentScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::loops
