#include "terminal/register.h"

#include "terminal/dialogs.h"
#include "terminal/frmTerminal.h"

#include "context/screen_context.h"
#include "kit/screen.h"

namespace tunedeck::configurator::terminal {

void registerScreens(ScreenRegistry& registry, ScreenContext& context) {
    registry.add<frmTerminal>(ids::frmTerminal, context);
    registry.add<frmFind>(ids::frmFind, context);
    context.shell.appendTerminalText = [](const std::string& text) {
        if (auto* t = kit::findOpenScreen<frmTerminal>(ids::frmTerminal.qname())) t->AppendTerminalText(0, text);
    };
}

} // namespace tunedeck::configurator::terminal
