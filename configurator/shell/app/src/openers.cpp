// Opening the tool screens from the menus, toolbar and diagram, and the rebuild after.
#include "app/main_window.h"

namespace tunedeck::configurator {

void frmTuneDeck3::registerCommands() {}
void frmTuneDeck3::OpenToolScreen(int16_t) {}
void frmTuneDeck3::RebuildDisplay(bool) {}

} // namespace tunedeck::configurator
