// The drive configuration, bus voltage, operation-mode and start-up screens, plugged into the
// program's registry under their ids.
#pragma once

namespace tunedeck::configurator {
class ScreenRegistry;
class ScreenContext;
namespace drivecfg {
void registerScreens(ScreenRegistry& registry, ScreenContext& context);
} // namespace drivecfg
} // namespace tunedeck::configurator
