// Plugs the position loop and limits screen into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::loops {

// frmPosition.
void registerPositionScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::loops
