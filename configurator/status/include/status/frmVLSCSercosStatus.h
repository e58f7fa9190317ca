// The VLSC axis status screen frmVLSCSercosStatus: the controller's error history (page 0),
// which can be cleared, and the drive's fault-relay and under-voltage settings (page 1);
// beside them the axis enable panel, Stop, Update, Clear Faults, Save and Close.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include "ui_frmVLSCSercosStatus.h"

#include <cstdint>

namespace tunedeck::configurator::status {

class frmVLSCSercosStatus : public kit::Screen,
                            public Ui::frmVLSCSercosStatus,
                            private TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmVLSCSercosStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageErrorHistory = 0;
    static constexpr int kPageFaultModes = 1;

    void ArrangeStatusTabs();
    void tbpStatus_TabPageActivate(int& page, int& unused);
    void tbpStatus_TabPageShown(int page);
    void optEnable_Click(int index);
    void pbtStop_Click();
    void pbtUpdate_Click();
    void pbtClearFaults_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void optRelayMode_Click(int index);
    void optUVMODE_Click(int index);
    void optUVRecover_Click(int index);
    void optActFault_Click(int index);
    void txtUVTIME_KeyPress(int& keyAscii);
    // The braking controls stand on no page of this screen: the Default handler is empty.
    void pbtISTOPDefault_Click() {}

    void presetPage(int page) override;

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optRelayMode, optActFault, optUVRecover, optUVMODE;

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
    void refreshPage(int page);
    void selectOption(kit::ControlArray<kit::OptionButton>& options, int index);
    void readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options);
    void enableUvTime();

    ScreenContext& ctx_;
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int mPresetPage = -1;
};

} // namespace tunedeck::configurator::status
