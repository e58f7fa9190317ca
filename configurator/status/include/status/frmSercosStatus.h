// The SERCOS drive status screen frmSercosStatus: the drive's SERCOS diagnostic words (pages
// 0 to 2), the fault-relay and under-voltage settings (page 3), the fault history the
// drive's controller reports (page 4) and the hidden braking page (5); beside them the enable
// panels, Stop, Update, Clear Faults, Save and Close.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include "ui_frmSercosStatus.h"

#include <cstdint>
#include <string>

namespace tunedeck::status {
struct DiagTable;
}

namespace tunedeck::configurator::status {

class frmSercosStatus : public kit::Screen, public Ui::frmSercosStatus, private TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmSercosStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageFaultModes = 3;
    static constexpr int kPageFaultsHistory = 4;
    static constexpr int kPageBraking = 5;

    void ArrangeStatusTabs();
    void tbpStatus_TabPageActivate(int& page, int& unused);
    void tbpStatus_TabPageShown(int page);

    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtUpdate_Click();
    void pbtClearFaults_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void optRelayMode_Click(int index);
    void optUVMODE_Click(int index);
    void optUVRecover_Click(int index);
    void optActFault_Click(int index);
    void optSTOPMODE_Click(int index);
    void txtUVTIME_KeyPress(int& keyAscii);
    void txtISTOP_KeyPress(int& keyAscii);
    void pbtISTOPDefault_Click();
    void Controller_fault_Click();
    void refreshfaults_Click();
    void refreshtime_Click();
    void resetfaults_Click();

    void presetPage(int page) override;

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optRelayMode, optActFault, optUVRecover, optUVMODE,
        optSTOPMODE;
    // The status labels of each diagnostic table by bit (reserved rows: the first bit only).
    kit::ControlArray<QLabel> lblC1D, lblC2D, lblC3D, lblMC1D, lblMC2D, lblMC3D, lblCommStatus;

    const std::string& driveAddress() const { return mDriveAddress; }
    const std::string& lastCommand() const { return mLastCommand; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;
    bool online() const;
    bool suppressed() const;
    void refreshPage(int page);
    void readDiagnostics(int page);
    void showDiagnostic(const ::tunedeck::status::DiagTable& table, const std::string& reply);
    void readFaultModes();
    void readBraking();
    void readFaultsHistory();
    void selectOption(kit::ControlArray<kit::OptionButton>& options, int index);
    void readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options);
    void enableUvTime();
    // The controller of the current axis; 0 when there is none.
    VQHANDLE controller() const;
    // One controller query of page 4: the reply up to its NUL; false when the call failed
    // (a result that is no 16-bit number).
    bool controllerQuery(const std::string& command, int length, std::string& reply);
    bool controllerCommand(const std::string& command);
    void queryInto(QLabel& label, const std::string& command, const char* failure);

    ScreenContext& ctx_;
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mDrivePeak = 0;
    std::string mDriveAddress;
    std::string mLastCommand;
    int mPresetPage = -1;
};

} // namespace tunedeck::configurator::status
