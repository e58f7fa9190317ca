// The command-input screen frmCmdInput: how the current axis takes its command from outside.
// Six pages on tbpCmdInput (the analog inputs, their scaling, gearing, homing, acceleration),
// offered by device kind and operation mode; the screen refuses the modes it does not serve.
// Below the pages the axis (and, on a SERCOS drive behind a controller, the system) enable
// pair and the common buttons. Off-line and in demo mode nothing is read or sent.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/picturebutton.h"
#include "kit/screen.h"
#include "motion/command_pages.h"
#include "ui_frmCmdInput.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class QLabel;

namespace tunedeck::configurator {

class frmCmdInput : public kit::Screen, public Ui::frmCmdInput, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmCmdInput(ScreenContext& context, QWidget* parent = nullptr);
    ~frmCmdInput() override;

    enum Page : int { kAnalog1 = 0, kAnalog2 = 1, kScaling = 2, kGearing = 3, kHoming = 4, kAccel = 5 };

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optHOMETYPE, optNormalize, optPROFMODE, optActFault,
        optGEAR, optGEARMODE, optInputSource, optDir, optXENCDIR;
    std::array<QLabel*, 4> imgLED{};

    // Screen state.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;
    int16_t mSuppressPageEvents = 0;
    int16_t mPollPass = 0;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Handlers.
    void tbpCmdInput_TabPageActivate(int& page, int& unused);
    void tbpCmdInput_TabPageShown(int page);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void pbtTerminal_Click();
    void pbtLinCvt_Click();
    void pbtConfigIO_Click();
    void pbtMH_Click();
    void pbtMoveStop_Click();
    // Analog inputs and scaling.
    void analogBoxEnter(kit::ParameterBox* box);
    void pbtZero_Click();
    void pbtZero2_Click();
    void pbtVSCALEDefault_Click();
    void txtISCALE_Enter();
    void pbtISCALEDefault_Click();
    // Gearing.
    void optGEAR_Click(int index);
    void optDIR_Click(int index);
    void optXENCDIR_Click(int index);
    void optGEARMODE_Click(int index);
    void optInputSource_Click(int index);
    void txtGEAR_Enter(kit::ParameterBox* box);
    void txtPosGEAR_Enter(kit::ParameterBox* box);

    // Returns false when the page set refused the operation mode and closed the screen.
    bool ConfigureTabsForOpmode();
    void ShowAllTabPages();
    void InitLedImages();

    void pollPass() override;
    void presetPage(int page) override;

    motion::InputModeLists& inputLists() { return *inputs_; }
    motion::HomingSettings& homing() { return *homing_; }
    motion::AccelSettings& accel() { return *accel_; }
    // The value an LED shows (the index of the imgLED picture it took).
    static int ledState(const QLabel& led);

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    enum class BoxResult { OffLine, Taken, Refused };
    void refreshAndArrangeCurrent();
    BoxResult enterBox(kit::ParameterBox& box, const std::string& sendName, const std::string& readName);
    void setLed(QLabel* led, const std::string& reply);
    void twoWay(kit::ControlArray<kit::OptionButton>& pair, const char* name, int index);
    void selectQuietly(kit::ControlArray<kit::OptionButton>& options, int index);
    void refreshAnalog(int page);
    void refreshScaling();
    void refreshGearing();
    void showGearRatio();
    void showPosGearLabels();
    void zero(bool second);
    std::string firstInputVariable(const char* serial, const char* family1, const char* controller) const;
    bool controllerAxis() const;

    ScreenContext& ctx_;
    std::unique_ptr<motion::InputModeLists> inputs_;
    std::unique_ptr<motion::HomingSettings> homing_;
    std::unique_ptr<motion::AccelSettings> accel_;
    // Whether the drive peak current shown was read from the drive on-line: the current
    // scale is converted through it and nothing is sent without it.
    bool peakFromDrive_ = false;
    // The drive peak current in amps and the current scale's range (minimum, maximum) the
    // conversions and the clamp take: as read, the form's values off-line and until a read.
    QString peak_, peakDesign_;
    std::pair<QString, QString> iscaleRange_, iscaleRangeDesign_;
    // Shows the peak and the range, or empties their labels.
    void showPeak(bool shown);
};

} // namespace tunedeck::configurator
