// The command generator frmCmdGen: moves the current axis with test commands (jog, step,
// torque, incremental, absolute, preset and home moves) and sets what shapes them. Six pages
// on tbpCmdGen, offered by device kind and operation mode; the screen refuses the modes it
// does not serve. Below the pages the axis, system and motion enable pairs and the common
// buttons. Off-line and in demo mode nothing is read or sent: clicks only change the screen
// and the enable globals.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/picturebutton.h"
#include "kit/screen.h"
#include "motion/command_pages.h"
#include "ui_frmCmdGen.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace tunedeck::configurator {

class frmCmdGen : public kit::Screen, public Ui::frmCmdGen, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmCmdGen(ScreenContext& context, QWidget* parent = nullptr);
    ~frmCmdGen() override;

    enum Page : int { kImmediate = 0, kPreset = 1, kHoming = 2, kJogStep = 3, kTorque = 4, kAccel = 5 };

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optSysMotion, optHOMETYPE, optPROFMODE,
        optActFault;
    std::array<kit::PictureButton*, 3> pbtMoveStop{};
    std::array<kit::ParameterBox*, 16> txtMIDIST{}, txtMISPEED{};
    std::array<QLineEdit*, 16> txtMoveLabel{};
    std::array<QLabel*, 3> imgINPOS{}, imgSTOPPED{}, imgIssettled{}, lblissettled{}, lblPRD{}, lblPFB{};
    std::array<QLabel*, 3> imgIN{};  // imgIN1(2), imgIN2(2), imgIN3(2)
    std::array<kit::ComboBox*, 3> cboINMODE{};  // cboIN1MODE(1) .. cboIN3MODE(1)

    // Screen state.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;
    int16_t mSuppressPageEvents = 0;
    // For the program's run: the poll's pass counter, and whether a step procedure this
    // screen started on a controller axis is taken to be running (and on which axis).
    static int16_t mPollPass;
    static int16_t mStepActive;
    static int32_t mStepDevice;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Handlers.
    void tbpCmdGen_TabPageActivate(int& page, int& unused);
    void tbpCmdGen_TabPageShown(int page);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void optSysMotion_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void pbtTerminal_Click();
    void pbtLinCvt_Click();
    void pbtMCAxisAccel_Click();
    void pbtJog_Click(bool plus);
    void pbtJogStop_Click();
    void pbtTorque_Click(bool plus);
    void pbtTorqueStop_Click();
    void pbtStep_Click();
    void pbtStepStop_Click();
    void pbtMI_Click();
    void pbtMA_Click();
    void pbtMH_Click();
    void pbtMoveStop_Click();
    void presetEnter(bool distance, int index);
    void scrollFieldEnter(QLineEdit& box, kit::ScrollBar& bar);
    void scrollBarChange(QLineEdit& box, kit::ScrollBar& bar);

    // Returns false when the page set refused the operation mode and closed the screen.
    bool ConfigureTabsForOpmode();
    void ShowAllTabPages();
    void InitLedImages();

    void pollPass() override;
    void presetPage(int page) override;

    motion::InputModeLists& inputLists() { return *inputs_; }
    motion::HomingSettings& homing() { return *homing_; }
    motion::AccelSettings& accel() { return *accel_; }
    // An LED's state (0 dark, 1 lit).
    static int ledState(const QLabel& led);

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    void goToPage(int page);
    void refreshAndArrangeCurrent();
    void setLed(QLabel* led, const std::string& reply);
    void loadLimitLabels();
    void latchJog(kit::PictureButton* down);
    void latchTorque(kit::PictureButton* down);
    // True when each box holds one number, in order; at the first that does not, the kit's
    // refusal box says so ("<frame title> must be a number."), keeps its text selected, and false comes
    // back: the caller sends nothing.
    bool typedNumbers(std::initializer_list<QLineEdit*> boxes);
    std::string checked(QLineEdit& box, kit::ScrollBar& bar, bool moveBar);
    // The number a move box holds, read as every typed box is (kit::typedNumber); when it
    // holds none, the refusal box names `field` and nothing comes back.
    std::optional<double> numberField(QLineEdit& box, const QString& field);
    std::string axisName() const;

    ScreenContext& ctx_;
    std::unique_ptr<motion::InputModeLists> inputs_;
    std::unique_ptr<motion::HomingSettings> homing_;
    std::unique_ptr<motion::AccelSettings> accel_;
    int presetGiven_ = -1;
};

} // namespace tunedeck::configurator
