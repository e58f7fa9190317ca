/*
 * Connects the screens to the program's global state, the communication layer and the shell's
 * services. Openings go through openScreenOnce to the shell's openScreen service, and a drive link
 * offers sends and reads over CommLibrary as plain functions. Calls from the communication layer
 * back to the shell run through the hooks in Globals, from bindCommHooks until unbindCommHooks or
 * the destructor.
 */
#include "context/screen_context.h"

#include "platform/paths.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "kit/forms.h"
#include "kit/pointer.h"

namespace tunedeck::configurator {

ScreenContext::ScreenContext(ScreenRegistry& registry, Globals& globals) : g(globals), screens(registry) {
    shell.setBusy = [](bool busy) {
        kit::setMousePointer(busy ? kit::MousePointer::Hourglass : kit::MousePointer::Default);
    };
    // Caption text and mode are read from the globals at each call, so a later caption shows the
    // values of that moment.
    shell.setCaption = [this](QWidget& form, const std::string& suffix) {
        kit::SetFormCaption(form, suffix, g.gCaptionString, g.gCommMode);
    };
}

// The hooks in the globals hold this, so they must be gone before the context is.
ScreenContext::~ScreenContext() { unbindCommHooks(); }

bool ScreenContext::open(QWidget* owner, ScreenId screen, int16_t page, const AfterClose& afterClose) {
    return open(owner, screen, [page] { return page; }, afterClose);
}

bool ScreenContext::open(QWidget* owner, ScreenId screen, const PageRule& page, const AfterClose& afterClose) {
    return openScreenOnce(
        screen.qname(), page, [&](int16_t preset) { return shell.openScreen(owner, screen, preset); }, afterClose);
}

dialogs::Provider& ScreenContext::dialogs() { return *dialogs::provider(); }

kit::DriveLink ScreenContext::driveLink() const {
    kit::DriveLink link;
    // The link captures this pointer, not the context: it may outlive the context but not the
    // globals.
    Globals* g = &this->g;
    link.online = [g] { return g->gCommMode == kOnLine; };
    link.send = [](const std::string& name, const std::string& value) {
        int16_t err = 0;
        CommLibrary::SendCommand(name + "=" + value, err, 1);
        return static_cast<int>(err);
    };
    link.read = [](const std::string& name, std::string& value) {
        int16_t err = 0;
        std::string n = name;
        CommLibrary::GetValue(n, value, err, 0);
        return static_cast<int>(err);
    };
    link.number = [](const std::string& reply) { return CommReplies::ParseVariableValue(reply); };
    link.holdsText = [](const std::string& variable) { return CommReplies::VariableHoldsText(variable); };
    return link;
}

void ScreenContext::bindCommHooks() {
    auto& h = g.hooks;
    // Each hook looks its service up when called, so one wired after the binding is reached too.
    h.selectHelpFile = [this] { shell.selectHelpFile(); };
    h.setOffLineChecked = [this](bool on) { shell.setOffLineChecked(on); };
    h.appendTerminalText = [this](const std::string& t) { shell.appendTerminalText(t); };
    h.setBusyPointer = [this](bool on) { shell.setBusy(on); };
    h.fillDeviceCombo = [this](const std::vector<DeviceComboItem>& items) { shell.fillDeviceCombo(items); };
    boundHooks_ = true;
}

void ScreenContext::unbindCommHooks() {
    // A context that never bound leaves the hooks alone, since the reset below clears the whole
    // set, whoever filled it.
    if (!boundHooks_) return;
    g.hooks = {};
    boundHooks_ = false;
}

std::string currentFolder(const Globals& g) {
    if (!g.gLastFileFolder.empty()) return g.gLastFileFolder;
    return paths::dataDir().string();
}

} // namespace tunedeck::configurator
