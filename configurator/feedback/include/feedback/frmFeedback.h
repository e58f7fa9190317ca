// The feedback device screen frmFeedback: an outer tab set tbpFeedback whose pages hold the
// resolver (zeroing, display, poles), the encoder (properties, the inner tab set tbpEnc with
// Enc type, Halls, Enc Start, Enc Init and Zeroing, display with Hall sensors), the drive's
// Auto-Config run with the jog controls, and the motor feedback direction word MFBDIR; below
// them the axis and system enable pairs, Stop, Save, Terminal, the linear units calculator,
// HSAVE and Close.
//
// Which pages it offers follows the mode, the device kind, the feedback kind, the firmware,
// the family and the "DEBUG" switch (feedback::configureFeedbackTabs). While open it polls
// every 500 ms the live values of the page in front (dials, Hall sensors, the encoder
// initialisation status) and every third pass the enable state. Off-line and in demo mode it
// sends nothing: the enable pairs only mirror gAxisEnable / gSystemEnable.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "feedback/feedback_dial.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmFeedback.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tunedeck::configurator {

class frmFeedback : public kit::Screen, public Ui::frmFeedback, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmFeedback(ScreenContext& context, QWidget* parent = nullptr);

    // Outer pages.
    enum Page : int { kResolver = 0, kEncoder = 1, kAutoConfig = 2, kMfbdir = 3 };
    // Inner encoder pages.
    enum EncPage : int { kEncType = 0, kHalls = 1, kEncStart = 2, kEncInit = 3, kEncZero = 4 };

    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable;
    kit::ControlArray<kit::OptionButton> optILSBMODE, optILSBMODEEnc, optMotorDIR, optAbsPosMod;
    kit::ControlArray<kit::OptionButton> optEncType, optHallA, optHallB, optHallC;
    kit::ControlArray<kit::OptionButton> OptencInitMode, optEncZero, Sinopt, optMfbdir;
    std::array<QLabel*, 9> lblPhaseDescription{};
    std::array<QLabel*, 9> lblPhaseStatus{};
    std::array<QGroupBox*, 3> fraBit{};
    std::array<QGroupBox*, 2> fraSERCOSMtrDir{};

    // Form-level state.
    int16_t mClosing = 0;
    int16_t mLoopStarted = 0;
    int16_t mSettingControls = 0;
    int16_t mReadEncoderOffset = 0;
    int16_t mCancelAutoConfig = 0;
    int16_t mSineOption = 0;
    int16_t mConfiguringTabs = 0;
    int16_t mAutoConfigRunning = 0;
    std::array<std::string, 8> mAutoConfigFailureText;

    // EnableOptionButtons (the poll's ReadEnableState sets the pairs).
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    void ConfigureFeedbackTabs();
    void ResetFeedbackTabs();
    void tbpFeedback_TabPageActivate(int& page, int& unused);
    void tbpFeedback_TabPageShown(int page);
    void tbpEnc_TabPageActivate(int& page, int& unused);
    void tbpEnc_TabPageShown(int page);

    // Shared buttons and pairs.
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtExit_Click();
    void pbtSave_Click();
    void pbtStop_Click();
    void pbtLinCvt_Click();
    void pbtTerminal_Click();
    void pbtDetails_Click();

    // Resolver page.
    void ShowResolverZeroHelp();
    void GetPfbOff(kit::ParameterBox& box);
    void SetPfboff(kit::ParameterBox& box);
    void cboZero_Click();
    void cmdSinInit_Click();
    void optILSBMODE_Click(int index);
    void optMotorDIR_Click(int index);
    void pbtHsave_Click();
    void txtMRESPOLES_Enter();
    void txtIZERO_Enter();
    void txtResbw_Enter();
    void txtSinparam_Enter();

    // Encoder properties.
    void txtMENCRES_Enter();
    void txtMSININT_Enter();
    void Config_Click();
    void optAbsPosMod_Click(int index);
    void optILSBMODEEnc_Click(int index);

    // Encoder type and Halls.
    void ShowEncoderInitHelp();
    void SetEncoderTabDescription(int16_t encType);
    void optEncType_Click(int index);
    void optHall_Click(char sensor, int index);

    // Encoder start, initialisation, zeroing.
    void GetDriveParam(kit::ParameterBox& box, const std::string& serialCmnd, int32_t idn);
    void optEncInitMode_Click(int index);
    void txtIENCSTART_Enter();
    void pbtEncStart_Click();
    void pbtInitEnc_Click();
    void txtMENCOFF_Enter();
    void optEncZero_Click(int index);
    void txtIEncZero_Enter();
    void Sinopt_Click(int index);
    void Text1_Enter();
    void CommandSininit_Click();

    // SERCOS procedures (NoComp: 0 completed, 4 failed, 5 declined by the user).
    void ExecuteSercosEncStart(int32_t idnNumber, const std::string& serialCmnd, int16_t& noComp, int16_t pMsg);
    void ExecuteEncInitProcedure(int32_t idnNumber, const std::string& serialCmnd, int16_t& noComp, int16_t pMsg);

    // Auto-Config.
    void ShowAutoConfigDirections();
    void LoadAutoConfigFailureTexts();
    void pbtACONFIG_Click();
    void pbtCancelACONFIG_Click();
    void pbtACONFIGHelp_Click();
    void RunAutoConfig();

    // Motor feedback direction and jog.
    void ReadMfbdir();
    void GetMbdir();
    void cmdSetmfbdir_Click();
    void hsbJog_Change();
    void txtJog_Enter();
    void pbtJog_Click(int direction);  // 1 plus, -1 minus
    void pbtJogStop_Click();

    void pollPass() override;
    void presetPage(int page) override;

    // The pass counter of the poll (1, 2, 3, 1, ...).
    int pollCounter() const { return pollCounter_; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    void loadResolverPage();
    void showResolution();  // RDRES into lblRDRESVal
    void showResolverPage();
    void loadEncoderPage();
    void showEncoderPage();
    void showAutoConfigPage();
    void loadEncTypePage();
    void showEncTypePage();
    void loadHallsPage();
    void loadEncStartPage();
    void showEncStartPage();
    void loadEncInitPage();
    void loadEncZeroPage();
    void pollEncInitStatus();
    void rebuildAfterReturn();
    void setPair(kit::ControlArray<kit::OptionButton>& pair, int index);
    void setPhaseStatus(int row, const char* text);
    void appendInfo(const std::string& text);
    void endAutoConfig();
    void reconfigure();
    int encTypeSelected() const;
    std::string encStartGuidance() const;
    std::string encGuidance(int page) const;
    bool procedureCommandStart(int32_t idnNumber, int32_t& controller, std::string& dadd, std::string& startCmd);
    void procedureFailureBox(const std::string& firstLine, const std::string& startCmd);

    ScreenContext& ctx_;
    bool presetGiven_ = false;
    int pollCounter_ = 0;
    std::string lastHalls_;  // the last Hall state read; none before the first
    // The controller's words when it refused a procedure's start.
    std::string deviceMessage_;
};

} // namespace tunedeck::configurator
