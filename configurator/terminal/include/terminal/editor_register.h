// Plugs the parameter editor into the program's screen registry.
#pragma once

namespace tunedeck::configurator {
class ScreenContext;
class ScreenRegistry;
} // namespace tunedeck::configurator

namespace tunedeck::configurator::terminal_editor {

// frmEditor.
void registerScreens(ScreenRegistry& registry, ScreenContext& context);

} // namespace tunedeck::configurator::terminal_editor
