/*
 * Holds the actions the drive screens share: the enable and stop buttons, the wizard's guidance
 * box and the box for a typed bus voltage. Nothing is kept here between calls; connection state,
 * controller type and axis name are read from the globals each time. A caller of takeOtherVoltage
 * must stop when it gets no value, as the user has been told already.
 */
#include "motor/drive/screen_common.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "kit/colors.h"
#include "kit/text.h"
#include "loopkit/loop_commands.h"
#include "motor/drive/drive_rules.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

namespace tunedeck::configurator::drivecfg {

namespace {
bool onLine() { return globals().gCommMode == kOnLine; }
} // namespace

// The enable pairs work as on the loop screens.
bool axisEnableClicked(int16_t index) { return loops::AxisEnableClicked(index); }

bool systemEnableClicked(int16_t index) { return loops::SystemEnableClicked(index); }

void stopClicked() {
    auto& g = globals();
    if (!onLine()) return;
    int16_t err = 0;
    if (g.gControllerType == kSerialDrive) {
        CommLibrary::SendCommand("K", err, 1);
        return;
    }
    CommLibrary::SendCommand("stop " + g.gCurrentAxisName, err, 1);
    // Cleared so that proceed starts without the error of stop; it is sent whether or not stop
    // succeeded.
    err = 0;
    CommLibrary::SendCommand("proceed " + g.gCurrentAxisName, err, 1);
}

void showWizardGuidance(const std::string& text) {
    dialogs::messageBox(text, dialogs::Buttons::OK, dialogs::Icon::None, "New Amplifier Startup");
}

void showOtherVoltageBox(QLineEdit& box, bool other) {
    box.setEnabled(other);
    box.setAutoFillBackground(true);
    const QPalette p = QApplication::palette(&box);
    kit::setBackColor(box, kit::colorToBgr(p.color(other ? QPalette::Base : QPalette::Button)));
}

std::optional<std::string> takeOtherVoltage(QLineEdit& box) {
    const auto value = typedBusVoltage(kit::toCp1252(box.text()));
    if (!value) {
        dialogs::messageBox("The bus voltage must be a number from 10 to 850 (volts).", dialogs::Buttons::OK,
                            dialogs::Icon::Exclamation, kit::toCp1252(box.window()->windowTitle()));
        box.setFocus();
        box.selectAll();
        return std::nullopt;
    }
    // The box then shows what will be sent: a typed 5 becomes 10.
    box.setText(kit::fromCp1252(*value));
    return value;
}

} // namespace tunedeck::configurator::drivecfg
