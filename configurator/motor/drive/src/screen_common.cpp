#include "motor/drive/screen_common.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

namespace tunedeck::configurator::drivecfg {

namespace {
bool onLine() { return globals().gCommMode == kOnLine; }
} // namespace

bool axisEnableClicked(int16_t index) {
    if (onLine()) {
        TD3Routines::SetDriveEnable(index);
        return false;
    }
    globals().gAxisEnable = index;
    return true;
}

bool systemEnableClicked(int16_t index) {
    auto& g = globals();
    if (!onLine()) {
        g.gSystemEnable = index;
        return true;
    }
    if (g.gControllerType == kSercosDrive) {
        const auto& api = vqApi();
        if (api.VQGetAxisController && api.VQExecuteCmd) {
            const std::string cmd = "system.enable=" + std::to_string(index);
            (void)api.VQExecuteCmd(api.VQGetAxisController(g.gCurrentDevice), cmd.c_str());
        }
    }
    return false;
}

void stopClicked() {
    auto& g = globals();
    if (!onLine()) return;
    int16_t err = 0;
    if (g.gControllerType == kSerialDrive) {
        CommLibrary::SendCommand("K", err, 1);
        return;
    }
    CommLibrary::SendCommand("stop " + g.gCurrentAxisName, err, 1);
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

} // namespace tunedeck::configurator::drivecfg
