// The enable, stop and fault buttons of the main window: the axis, system and motion option
// pairs, Stop (also F9's work on a serial drive) and the SERCOS fault reset.
//
// Off-line and in demo mode nothing is sent: the pairs only mirror the user's choice.
// On-line, what the pairs show after a click is what the drive reports, not what was asked
// for, and Stop counts as done only when every command of it went through.
#include "app/main_commands.h"
#include "app/main_window.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/guards.h"
#include "kit/pointer.h"

namespace tunedeck::configurator {

namespace {

Globals& G() { return globals(); }

// The click handlers leave the window's own changes alone (mProgramChange) and act on
// nothing while the program holds its events back.
bool guarded(const frmTuneDeck3& w) {
    return w.mProgramChange != 0 || G().gSuppressEvents != 0;
}

// Selects one item of a pair as the window's own change (its handler does nothing); a
// state that could not be read leaves neither selected.
void selectOwn(frmTuneDeck3& w, kit::ControlArray<kit::OptionButton>& pair, int16_t index) {
    if (index == TD3Routines::EnableOptionButtons::kNotRead) return kit::selectNone(pair);
    if (index != 0 && index != 1) return;
    kit::ChangeGuard<int16_t> own(w.mProgramChange, int16_t{1});
    pair(index).setValue(true);
}

// A controller command whose result is not examined (the idle loop shows the real state).
void controllerCommand(const std::string& command) {
    const VqApi& api = vqApi();
    if (!api.VQGetAxisController || !api.VQExecuteCmd) return;
    api.VQExecuteCmd(api.VQGetAxisController(G().gCurrentDevice), command.c_str());
}

// Reads the enable state back from the drive into the pairs and the mirrors. When nothing
// could be read, the pair shows neither state rather than keeping the user's click.
class MainWindowEnableOptions : public TD3Routines::EnableOptionButtons {
public:
    explicit MainWindowEnableOptions(frmTuneDeck3& w) : w_(w) {}
    void setOptEnable(int16_t index) override { selectOwn(w_, w_.optEnable, index); }
    void setOptSysEnable(int16_t index) override { selectOwn(w_, w_.optSysEnable, index); }

private:
    frmTuneDeck3& w_;
};

void readBackEnableState(frmTuneDeck3& w) {
    MainWindowEnableOptions options(w);
    TD3Routines::ReadEnableState(options);
}

} // namespace

void frmTuneDeck3::optEnable_Click(int16_t index) {
    auto& g = G();
    if (guarded(*this)) return;
    if (g.gCommMode == kOnLine) {
        TD3Routines::SetDriveEnable(index);
        readBackEnableState(*this);
        return;
    }
    kit::ChangeGuard<int16_t> own(mProgramChange, int16_t{1});
    optEnable(index).setValue(true);
    g.gAxisEnable = index;
}

void frmTuneDeck3::optSysEnable_Click(int16_t index) {
    auto& g = G();
    if (guarded(*this)) return;
    if (g.gCommMode != kOnLine) {
        kit::ChangeGuard<int16_t> own(mProgramChange, int16_t{1});
        optSysEnable(index).setValue(true);
        g.gSystemEnable = index;
        return;
    }
    // Only a SERCOS axis's controller has a system enable of its own.
    if (g.gControllerType == kSercosDrive) controllerCommand("system.enable=" + std::to_string(index != 0 ? 1 : 0));
}

void frmTuneDeck3::optSysMotion_Click(int16_t index) {
    auto& g = G();
    if (guarded(*this)) return;
    if (g.gCommMode != kOnLine) {
        kit::ChangeGuard<int16_t> own(mProgramChange, int16_t{1});
        optSysMotion(index).setValue(true);
        optSysMotion(index == 0 ? 1 : 0).setValue(false);
        return;
    }
    if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis)
        controllerCommand("system.motion=" + std::to_string(index != 0 ? 1 : 0));
}

void frmTuneDeck3::pbtStop_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) {
        if (g.gControllerType != kSerialDrive) {
            // The axis is stopped and then released for new motion; the mirrors may say
            // "disabled" only when both commands went through.
            int16_t stopErr = kCommOk, proceedErr = kCommOk;
            CommLibrary::SendCommand("stop " + g.gCurrentAxisName, stopErr, 1);
            CommLibrary::SendCommand("proceed " + g.gCurrentAxisName, proceedErr, 1);
            if (stopErr != kCommOk || proceedErr != kCommOk) return;
        } else {
            int16_t err = kCommOk;
            CommLibrary::SendCommand("K", err, 1);
            if (err != kCommOk) return;
        }
    }
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
}

void frmTuneDeck3::pbtClearFaults_Click(int16_t index) {
    (void)index;  // both buttons reset the same faults
    if (G().gCommMode != kOnLine) return;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    int16_t err = kCommOk;
    TD3Routines::ResetSercosFaults("CONFIG", err, 1);
    kit::setMousePointer(kit::MousePointer::Default);
    // Show the diagnostics the drive reports after the reset, not the ones from before it.
    poll().pollOnce();
}

void registerButtonCommands(frmTuneDeck3& w) {
    w.optEnable.Click = [&w](int index) { w.optEnable_Click(static_cast<int16_t>(index)); };
    w.optSysEnable.Click = [&w](int index) { w.optSysEnable_Click(static_cast<int16_t>(index)); };
    w.optSysMotion.Click = [&w](int index) { w.optSysMotion_Click(static_cast<int16_t>(index)); };
    w.addCommand(QStringLiteral("pbtStop"), [&w] { w.pbtStop_Click(); });
    for (int16_t i = 0; i <= 1; ++i)
        w.addCommand(QStringLiteral("pbtClearFaults(%1)").arg(i), [&w, i] { w.pbtClearFaults_Click(i); });
}

} // namespace tunedeck::configurator
