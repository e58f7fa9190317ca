// The I/O screen frmIO: one tab control, tbpIO, with the drive's I/O (connector picture with
// live states, digital inputs and their functions, digital output, analog output, velocity
// buffers), the thermostat, the encoder-equivalent output and the travel limits with the
// direction sense; below it the display-update choice, the axis and system enable pairs,
// Stop, Terminal and Close.
//
// The page set follows the device kind, amplifier type and family and is rebuilt whenever
// the current axis may have changed (return from the terminal, the status screen or the
// command-input screen). While Continuous display update is chosen the poll refreshes the
// current page's live values. Off-line and in demo mode nothing is read or sent: the enable
// pairs only mirror gAxisEnable / gSystemEnable.
#pragma once

#include "context/screen_context.h"
#include "context/screen_faces.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "comm/td3_routines.h"
#include "ui_frmIO.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tunedeck::configurator {

class frmIO : public kit::Screen, public Ui::frmIO, public TD3Routines::EnableOptionButtons,
              public TravelDirectionFace {
    Q_OBJECT
public:
    explicit frmIO(ScreenContext& context, QWidget* parent = nullptr);

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optUpdate;
    kit::ControlArray<kit::CheckBox> chkINVDIN;          // 1 to 6
    kit::ControlArray<kit::ParameterBox> txtMISPEED;     // 0 to 3
    kit::ControlArray<kit::OptionButton> optThermode;    // 0 to 5
    kit::ControlArray<kit::OptionButton> optTHERMTYPE;   // 0, 1
    kit::ControlArray<kit::OptionButton> optEncOut;      // 4 to 11
    kit::ControlArray<kit::OptionButton> optEUnits;      // 0 counts, 1 lines
    kit::ControlArray<kit::ParameterBox> txtENCOUTO;     // 0 encoder, 1 sine encoder
    kit::ControlArray<QLabel> lblMENCRES;                // 0, 1
    kit::ControlArray<QGroupBox> fraEncoderOut;          // by feedback class
    kit::ControlArray<kit::OptionButton> optLIMDIS;      // 0 enabled, 1 disabled
    kit::ControlArray<kit::OptionButton> optDIR;         // 0 "+ Motion is CCW", 1 "+ Motion is CW"
    kit::ControlArray<QFrame> linANOUT, linJ10;
    // cboIN1MODE to cboIN6MODE by input number - 1.
    std::array<kit::ComboBox*, 6> cboINMODE{};

    // Screen state.
    int16_t mLoopStarted = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mUpdateMode = 1;

    // EnableOptionButtons (the poll's ReadEnableState sets the pairs).
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // The travel direction dialog's choice: selected as a click on the option would be.
    void selectTravelDirection(int16_t index) override;

    // Screen-wide handlers.
    void tbpIO_TabPageActivate(int& page, int& unused);
    void tbpIO_TabPageShown(int page);
    void optUpdate_Click(int index);
    void pbtUpdate_Click();
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtTerminal_Click();
    void pbtExit_Click();
    void Config_Click();
    void ConfigureIOTabs();
    void ResetIOTabs();

    // Mode lists.
    void LoadIOModeTables();
    void ReadIOModes();

    // Digital inputs.
    void cboINMODE_Click(int n);  // n = 1 to 6
    void chkINVDIN_Click(int index);
    void pbtVBufHelp_Click();

    // Digital output and relay.
    void SetOutputLevelFields();
    void cboO1MODE_Click();
    void cboO1MODE_Change();
    void txtO1TRIG_Enter();
    void txtO1RST_Enter();
    void pbtConfigRELAY_Click();

    // Analog input and output.
    void SetScaling();
    void cboANOUT_Click();
    void pbtConfigANIN_Click();

    // Live display.
    void UpdateIOStatus();

    // Thermostat.
    void optThermode_Click(int index);
    void optTHERMTYPE_Click(int index);

    // Encoder output.
    void optEncOut_Click(int index);
    void optEUnits_Click(int index);
    void EncMod_Enter();
    void cboIndexPos_Click();
    void txtENCOUTO_Enter(int index);
    void txtSININTOUT_Enter();
    void cboMSINFRQ_Click();
    void txtZpos_Enter();
    void hsbZpos_Change();

    // Travel limits and direction.
    void optLIMDIS_Click(int index);
    void optDIR_Click(int index);
    void pbtDECSTOPDefault_Click();

    void pollPass() override;
    // An opener's preset; a page the page set hides is refused and the screen keeps its own.
    void presetPage(int page) override;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    bool onLine() const;
    void setPair(kit::ControlArray<kit::OptionButton>& pair, int index);
    // The steps after a modal screen this screen opened has returned.
    void returnSequence(float firmwareSnapshot);
    float firmwareSnapshot();
    // Opens `screen` from one of this screen's buttons: the firmware read as it opens, the
    // return sequence after its close (neither when it was open already and only came to the
    // front).
    void openAndReturn(ScreenId screen, int16_t page);

    void loadDriveIOPage();
    void showDriveIOPage();
    // The Drive I/O page's connectors and groups for the road and the drive, from what the
    // program knows (no exchange): at load and each time the page shows.
    void layOutDriveIOPage();
    void loadThermostatPage();
    void showThermostatPage();
    void loadEncoderPage();
    void showEncoderPage();
    void loadLimitsPage();
    void showLimitsPage();

    void setOutputLabel(double o1);
    void levelEnter(kit::ParameterBox& box, const char* name, int32_t idn);
    void selectEncOut(double value);
    void recomputeResolutions(bool encoderToo);
    void setZpos(double value, bool send);
    void pollSwitch(QLabel& label, const char* variable);
    // The drive I/O page's live readings (errors not shown; nothing when a read failed). A
    // variable the drive refuses as an unknown command (a serial drive has no sys.din.1) is
    // not asked again while the screen is open: on a slow line each pass's characters delay
    // the user's next command.
    std::optional<std::string> liveValue(const std::string& name);
    std::optional<double> liveNumber(const std::string& name);
    // Forgets what was read once (the inversions, the refused variables): a screen this one
    // opened, such as the terminal, may have changed them.
    void forgetReadOnce();

    ScreenContext& ctx_;
    bool presetGiven_ = false;
    // The resolution shown before the user's click: a refusal whose read-back fails shows it
    // again.
    int encOutShown_ = -1;
    // The encoder resolution as read (the output resolutions are made of it); none until a
    // read succeeds.
    std::optional<std::string> mencres_;
    std::string scaleVariable_ = "VSCALE";
    // The input inversions ININV1-6 change only when this program writes them: read once,
    // again after a write (index 1..6).
    std::array<bool, 7> inversionKnown_{};
    std::set<std::string> refusedReads_;
};

} // namespace tunedeck::configurator
