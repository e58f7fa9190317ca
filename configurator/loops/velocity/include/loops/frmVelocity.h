// The velocity loop and limits screen frmVelocity: one tab control, tbpVelocity, whose six
// pages hold the velocity limits, the gain pages of the four compensator modes, the
// pole-placement vectors and the velocity filters; below it the axis and system enable
// pairs, Stop, Save, Terminal and Close.
//
// Opened with a page preset (limits 0, or the page of the drive's compensator mode). The
// page set follows the drive family and is rebuilt whenever the current axis may have
// changed (return from the terminal or the controller axis screen). Off-line and in demo
// mode it sends nothing: the enable pairs only mirror gAxisEnable / gSystemEnable.
#pragma once

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/parambox.h"
#include "kit/screen.h"
#include "kit/updown.h"
#include "loops/loop_commands.h"
#include "ui_frmVelocity.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tunedeck::configurator {

class frmVelocity : public kit::Screen, public Ui::frmVelocity,
                    public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmVelocity(ScreenContext& context, QWidget* parent = nullptr);

    // Pages of tbpVelocity.
    enum Page : int { kLimits = 0, kPI = 1, kPDFF = 2, kStdPole = 3, kAdvPole = 4, kFilters = 5 };

    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;
    // The gain pages: a text box and a spinner per row of gVelGainLimits, the low-pass filter
    // pairs of pages 1, 2 and 3, and page 3's model pair.
    std::array<kit::ParameterBox*, 8> txtVValue{};
    std::array<kit::UpDown*, 8> spnVValue{};
    kit::ControlArray<kit::OptionButton> optCOMPFILT4;
    kit::ControlArray<kit::OptionButton> optCOMPFILT3;
    kit::ControlArray<kit::OptionButton> optCOMPFILT;
    kit::ControlArray<kit::OptionButton> optModel;
    std::array<QGroupBox*, 3> fraCOMPFILT{};
    // The filter page's option arrays.
    kit::ControlArray<kit::OptionButton> optFiltMode;
    kit::ControlArray<kit::OptionButton> optVDFiltMode;

    // ChangeCompMode's results besides 0 (changed, or nothing to change) and the
    // communication codes of a failed step: kept apart from those codes, so that a time-out
    // is never taken for the user's No.
    static constexpr int16_t kModeDeclined = kCommDeclined;
    static constexpr int16_t kModeNotOnLine = -1;

    // Screen state.
    int16_t mLoopStarted = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mConfiguringTabs = 0;
    // The filter page: the type of the last filter-mode click (every VF design's type) and
    // of the last VD filter click.
    int16_t mFilterType = 0;
    int16_t mVdFilterType = 0;

    // EnableOptionButtons (the poll's ReadEnableState sets the pairs).
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Handlers.
    void tbpVelocity_TabPageActivate(int& page, int& unused);
    void tbpVelocity_TabPageShown(int page);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void pbtTerminal_Click();
    void pbtVLIMDefault_Click();
    void pbtVOSPDDefault_Click();
    void pbtAxisVelocityOverrideDefault_Click();
    void pbtMCAxisVelLimits_Click();
    void txtAxisVelocityOverride_Enter();
    void optCOMPFILT_Click(int index);
    void optCOMPFILT3_Click(int index);
    void optCOMPFILT4_Click(int index);
    void optModel_Click(int index);
    void spnVValue_Change(int index);
    void spnVValue_UpClick(int index);
    void spnVValue_DownClick(int index);
    void spnVValue_MouseUp(int index);
    // Enter in a gain box (its other keys grey the text, as every parameter box does).
    void txtVValue_Enter(int index);
    void pbtLoadRDH_Click();
    void pbtSendDesign_Click();
    void optFiltMode_Click(int index);
    void optVDFiltMode_Click(int index);
    void hsbLPFHZ1_Change();
    void hsbLPFHZ2_Change();
    void hsbNOTCHHZ_Change();
    void hsbNOTCHBW_Change();
    void hsbVDLPFHZ1_Change();
    void hsbVDLPFHZ2_Change();
    void pdtFrxSndVFDesign_Click();
    void pdtFrxSndVDDesign_Click();

    void ConfigureVelocityTabs();
    void ResetVelocityTabs();
    void PutSystemVelLimits();
    void ChangeCompMode(int16_t& newMode, int16_t& result);
    void SetupVGainControls();
    void LoadPolePlacementVectors();
    void ClearPolePlacementVectors();
    void ShowVDfilter();
    void ConfigForFrx();
    void HideVDfilter();

    void pollPass() override;
    // The family-1 redirect of a hidden page, then the kit's preset.
    void presetPage(int page) override;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    void loadLimitsPage();
    void showLimitsPage();
    // The steps after a modal screen this screen opened has returned.
    void rebuildAfterReturn(bool fromTerminal);
    void wireGainPages();
    void loadGainPage(int page);
    void showGainPage(int page);
    // Page 3's layouts: the low-frequency model (COMPMODE 2) or the high-frequency one (4).
    void applyModelLayout(bool highFrequency);
    void compFiltClicked(kit::ControlArray<kit::OptionButton>& pair, int index);
    // The "Check COMPMODE" box of a failed COMPMODE read.
    void checkCompModeBox();
    // "Is it OK to Disable the drive?" when it is enabled, then the disable command. False
    // when the user declined or a step failed (err holds its code, kModeDeclined for No).
    bool disableForModeChange(int16_t& err);
    void wireVectorPage();
    void fillVectorList(kit::ComboBox& list, const std::vector<std::string>& items);
    void showVectorPage();
    void wireFilterPage();
    void loadFilterPage();
    void showFilterPage();
    void selectFilterMode(int value);
    void applyFilterEnables(int index);
    void designVf(int16_t param1, int16_t param2);
    // Enter in a frequency box: the low-pass boxes 1 and 2, the notch centre or bandwidth,
    // the VD low-pass boxes 1 and 2.
    void lowPassEnter(int which);
    void notchEnter(bool centre);
    void vdLowPassEnter(int which);

    ScreenContext& ctx_;
    bool presetGiven_ = false;
};

} // namespace tunedeck::configurator
