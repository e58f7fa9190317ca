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
#include "kit/screen.h"
#include "loops/loop_commands.h"
#include "ui_frmVelocity.h"

#include <cstdint>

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

    // Screen state.
    int16_t mLoopStarted = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mConfiguringTabs = 0;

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

    void ConfigureVelocityTabs();
    void ResetVelocityTabs();
    void PutSystemVelLimits();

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
    void setPair(kit::ControlArray<kit::OptionButton>& pair, int index);

    ScreenContext& ctx_;
    bool presetGiven_ = false;
};

} // namespace tunedeck::configurator
