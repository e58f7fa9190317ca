/*
 * Adds the editor screen to the registry under its own id, together with the shared screen
 * context.
 */
#include "terminal/editor_register.h"

#include "context/screen_context.h"
#include "terminal/frmEditor.h"

namespace tunedeck::configurator::terminal_editor {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmEditor>(ids::frmEditor, context);
}

} // namespace tunedeck::configurator::terminal_editor
