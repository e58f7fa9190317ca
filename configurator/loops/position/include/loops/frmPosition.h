// The position loop and limits screen frmPosition: one tab control, tbpPosition, with the
// software position limits, position error settings and hardware travel limits (page 0) and
// the position loop's gains as a block diagram (page 1); below it the axis and system enable
// pairs, Stop, Save, Terminal, the linear units calculator and Close.
//
// It serves serial drives in operation mode 4 or 8 and above, SERCOS drives behind a
// controller and VLSC axes of every amplifier but the oldest; otherwise it says so and
// closes. Off-line and in demo mode nothing is read or sent.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "context/screen_faces.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "loops/gain_box.h"
#include "ui_frmPosition.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tunedeck::configurator {

class frmPosition : public kit::Screen,
                    public Ui::frmPosition,
                    public TD3Routines::EnableOptionButtons,
                    public TravelDirectionFace {
    Q_OBJECT
public:
    explicit frmPosition(ScreenContext& context, QWidget* parent = nullptr);
    ~frmPosition() override;

    enum Page : int { kLimits = 0, kLoop = 1 };

    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;
    kit::ControlArray<kit::OptionButton> optPLIM;
    kit::ControlArray<kit::OptionButton> optDIR;
    kit::ControlArray<kit::OptionButton> optLIMDIS;

    // Screen state.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;
    // The travel direction dialog's choice (its click is held off while the dialog is open).
    void selectTravelDirection(int16_t index) override;

    // Handlers.
    void tbpPosition_TabPageActivate(int& page, int& unused);
    void tbpPosition_TabPageShown(int page);
    void pbtAxisPositionMinDefault_Click();
    void pbtAxisPositionMaxDefault_Click();
    void chkAxisPositionMinimumEnable_Click();
    void chkAxisPositionMaxEnable_Click();
    void optPLIM_Click(int index);
    void optDIR_Click(int index);
    void optLIMDIS_Click(int index);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void pbtTerminal_Click();
    void pbtLinCvt_Click();
    void pbtMCAxisPosLimits_Click();

    // The refusal test: false when the screen told the user and closed.
    bool CheckPositionScreenValid();

    void pollPass() override;
    // The opener's page becomes current without events; the activation refreshes and lays
    // it out after the refusal test, so a refused screen reads nothing.
    void presetPage(int page) override;

    loops::GainBox& gain(const std::string& name);

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    void refreshLimits();
    void refreshLoop();
    void layoutLimits();
    void layoutLoop();
    void directionCheck();
    void refreshAndLayoutCurrent();
    void afterReturn(bool fromTerminal);
    void showDirection(std::optional<int> index);
    void polarityClick(kit::ControlArray<kit::OptionButton>& group, int index, long mask,
                       std::optional<int>& shown, const char* what);
    void axisEnableClick(kit::CheckBox& box, const char* property);
    void showLimitSwitch(QLabel& label, bool on);

    ScreenContext& ctx_;
    std::unique_ptr<loops::GainBox> gp_, gpi_, gpd_, gpvfr_, gpafr_, gpafr2_;
    // The options last shown as the drive's (none while the direction is undecided).
    std::optional<int> dirShown_, plimShown_;
};

} // namespace tunedeck::configurator
