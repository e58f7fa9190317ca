// The serial drive status screen frmStatus: four pages in the tab control tbpStatus (drive
// status lamps and decoded status words, fault history, fault-mode settings, dynamic
// braking), which of them a drive has, a 500 ms poll of the enable state (and of the fault
// relay while the fault-mode page is current), and the enable panels, Stop, Save and
// Terminal below the pages.
//
// Opened from the main window's Status and Fault History items (the latter presets page 1,
// for every axis but a VLSC axis), from the I/O screen (page 2) and the feedback screen.
// Off-line and in demo mode it sends nothing and shows stored or default values.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "status/drive_status.h"

#include "ui_frmStatus.h"

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace tunedeck::configurator::status {

class frmStatus : public kit::Screen, public Ui::frmStatus, private TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageDriveStatus = 0;
    static constexpr int kPageFaultStatus = 1;
    static constexpr int kPageFaultModes = 2;
    static constexpr int kPageBraking = 3;

    void ArrangeStatusTabs();
    void tbpStatus_TabPageActivate(int& page, int& unused);
    void tbpStatus_TabPageShown(int page);

    // Handlers.
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtTerm_Click();
    void pbtExit_Click();
    void pbtUpdate_Click(int index);
    void pbtTESTLED_Click();
    void pbtClear_Click();
    void pbtPrint_Click();
    void pbtPSetup_Click();
    void optRelayMode_Click(int index);
    void optActFault_Click(int index);
    void optUVRecover_Click(int index);
    void optUVMODE_Click(int index);
    void optSTOPMODE_Click(int index);
    void txtISTOP_KeyPress(int& keyAscii);
    void txtUVTIME_KeyPress(int& keyAscii);
    void pbtISTOPDefault_Click();

    void presetPage(int page) override;

    // Control arrays of the form.
    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optRelayMode, optActFault, optUVRecover,
        optUVMODE, optSTOPMODE;
    kit::ControlArray<QPushButton> pbtUpdate;

    // Lines of the two lists as the screen put them there (Windows-1252).
    std::vector<std::string> statusLines() const;
    std::vector<std::string> faultHistoryLines() const;
    int16_t drivePeak() const { return mDrivePeak; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // EnableOptionButtons, for TD3Routines.ReadEnableState.
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    void refreshPage(int page);
    void refreshDriveStatus();
    void refreshFaultHistory();
    void refreshFaultModes();
    void refreshBraking();
    void arrangeFamilySettings();
    void showPanelsForDevice();
    void setLamp(QLabel& lamp, const ::tunedeck::status::Lamp& state);
    void setList(kit::ListBox& list, const std::vector<std::string>& lines);
    void selectOption(kit::ControlArray<kit::OptionButton>& options, int index);
    void enableUvTime();
    // One option-group click: the command, then the refusal restore of its row.
    enum class Restore { ReadBack, Other };
    void sendSetting(const char* prefix, const char* variable, kit::ControlArray<kit::OptionButton>& options,
                     int index, Restore restore);
    bool online() const;
    bool suppressed() const;

    ScreenContext& ctx_;
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mDrivePeak = 0;
    int mPresetPage = -1;
};

} // namespace tunedeck::configurator::status
