// The motor subsystem's screens, plugged into the program's registry under their ids.
#pragma once

namespace tunedeck::configurator {
class ScreenRegistry;
class ScreenContext;
namespace motor {
void registerScreens(ScreenRegistry& registry, ScreenContext& context);
} // namespace motor
} // namespace tunedeck::configurator
