// The main window's layouts by device kind, its labels and caption, and the mode menus.
#include "app/main_window.h"

namespace tunedeck::configurator {

void frmTuneDeck3::buildLayoutControls() {}
void frmTuneDeck3::SetupSerialLayout() {}
void frmTuneDeck3::SetupSercosLayout() {}
void frmTuneDeck3::SetupVlscLayout() {}
void frmTuneDeck3::ShowOpmodeDiagram(int16_t) {}
void frmTuneDeck3::ShowControllerDiagram(int16_t) {}
void frmTuneDeck3::UpdateAmplifierLabel() {}
void frmTuneDeck3::UpdateMotorLabel() {}
void frmTuneDeck3::UpdateModeMenus() {}

} // namespace tunedeck::configurator
