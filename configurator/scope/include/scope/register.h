// Plugs the PC scope screen into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::scope {

// frmPCScope2.
void registerScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::scope
