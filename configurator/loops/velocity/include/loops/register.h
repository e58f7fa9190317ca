// Plugs the loop tuning screens into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::loops {

// frmVelocity.
void registerScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::loops
