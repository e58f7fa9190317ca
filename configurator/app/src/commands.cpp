// The main window's named commands (menus, toolbar keys, diagram blocks).
#include "app/main_window.h"

namespace tunedeck::configurator {

bool frmTuneDeck3::runCommand(const QString& name) {
    auto it = commands_.find(name);
    if (it == commands_.end()) return false;
    // Copy: a command may replace itself or others while it runs.
    auto command = it->second;
    command();
    return true;
}

void frmTuneDeck3::addCommand(const QString& name, std::function<void()> command) {
    commands_[name] = std::move(command);
}

} // namespace tunedeck::configurator
