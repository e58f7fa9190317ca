// Plugs the status screens into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::status {

// frmStatus, frmSercosStatus, frmVLSCSercosStatus and frmMonitor2.
void registerScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::status
