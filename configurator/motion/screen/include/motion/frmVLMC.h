// The controller axis properties screen frmVLMC: the motion properties a motion controller
// keeps for the current axis (acceleration, velocity, position limits, gearing, unit
// factors) and a few controller-wide values, on seven pages of tbpAxis laid out per device
// kind. Cross-links to the drive's position, velocity and command generator screens; the
// screen closes itself when a return from one of them finds a serial drive. Off-line and in
// demo mode nothing is read or sent.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/picturebutton.h"
#include "kit/screen.h"
#include "motion/axis_properties.h"
#include "ui_frmVLMC.h"

#include <cstdint>
#include <string>

namespace tunedeck::configurator {

class frmVLMC : public kit::Screen, public Ui::frmVLMC, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmVLMC(ScreenContext& context, QWidget* parent = nullptr);
    ~frmVLMC() override;

    enum Page : int { kGeneral = 0, kAcceleration = 1, kVelocity = 2, kPosition = 3, kGearing = 4, kProfile = 5,
                      kUserUnits = 6 };

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optAxisType, optAxisSlave, optActFault, optProfile;

    // Screen state.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;
    int16_t mPollPass = 0;
    // The help topic of the screen (F1), by device kind.
    int32_t mHelpContextID = 27070;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Closes the screen when the current axis is a serial drive.
    void CheckControllerAxis();

    // Handlers.
    void tbpAxis_TabPageActivate(int& page, int& unused);
    void tbpAxis_TabPageShown(int page);
    void pbtVLAccel_Click();
    void pbtVLPosition_Click();
    void pbtVLVelocity_Click();
    void pbtTerminal_Click();
    void pbtLinCvt_Click();
    void pbtadv_Click();
    void pbtExit_Click();
    void pbtStop_Click();
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void optAxisType_Click(int index);
    void optAxisSlave_Click(int index);
    void optActFault_Click(int index);
    void chkAxisPositionMinimumEnable_Click();
    void chkAxisPositionMaxEnable_Click();
    void pbtAxisVelocityOverspeedDef_Click();

    void pollPass() override;
    void presetPage(int page) override;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutForKind();
    void refreshPage(int page);
    void activeDisableLayout();
    void showField(const motion::AxisField& field, const std::string& reply);
    void crossLinkReturn();
    void crossLinkToLoop(ScreenId screen);
    void optionClick(kit::ControlArray<kit::OptionButton>& group, const char* property, int index);
    void checkClick(kit::CheckBox& box, const char* property);
    void systemOverrideEnter();
    // The caption of the label that names a number box, as a refusal names the field.
    const QLabel* labelOf(const char* control) const;

    ScreenContext& ctx_;
    int hiddenPreset_ = -1;
};

} // namespace tunedeck::configurator
