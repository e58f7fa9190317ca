// What the three status screens share: the serial drive's frmStatus, the SERCOS drive's
// frmSercosStatus and the VLSC axis's frmVLSCSercosStatus. Each shows pages in the tab control
// tbpStatus, the fault-relay and under-voltage settings on one of them, the enable panels,
// Stop, Save and Close beside them, and polls the enable state every 500 ms. What differs
// between them stays in the screen: its pages' contents, the settings' command forms, and the
// small hooks below.
//
// A screen derives from StatusScreen and its generated form, calls setupUi(this) and then
// attachShared(captions): the shared controls are found by their names on the form.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace tunedeck::status {
struct Lamp;
}

namespace tunedeck::kit {
class TabControl;
}

namespace tunedeck::configurator::status {

// The shared steps' texts and reads, for the screens' own pages too.
namespace steps {
constexpr int16_t kNoBox = 0;
constexpr int16_t kShowBox = 1;
constexpr int kEnter = 13;
// A drive text (Windows-1252) shown in a control, and a control's text sent to the drive.
QString ui(const std::string& text);
std::string bytes(const QString& text);
// One read without a box: true and the reply when the drive answered.
bool readValue(const char* name, std::string& reply);
// One command with the error box; its error.
int16_t sendCommand(std::string command);
} // namespace steps

class StatusScreen : public kit::Screen, protected TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    // The option arrays every status screen has (optSTOPMODE is empty where the screen has
    // no braking page).
    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optRelayMode, optActFault, optUVRecover, optUVMODE,
        optSTOPMODE;

    virtual void ArrangeStatusTabs() = 0;
    void tbpStatus_TabPageActivate(int& page, int& unused);
    virtual void tbpStatus_TabPageShown(int page) = 0;

    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void optRelayMode_Click(int index);
    void optUVMODE_Click(int index);
    void optActFault_Click(int index);
    void optUVRecover_Click(int index);
    void optSTOPMODE_Click(int index);
    void pbtStop_Click();
    // The one Update button of a screen that has one: the current page again.
    void pbtUpdate_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void txtUVTIME_KeyPress(int& keyAscii);
    void txtISTOP_KeyPress(int& keyAscii);
    virtual void pbtISTOPDefault_Click();

    void presetPage(int page) override;
    int16_t drivePeak() const { return mDrivePeak; }

protected:
    StatusScreen(ScreenContext& context, QWidget* parent);

    // After setupUi: binds the option arrays, puts the page bodies tbpStatusPage(i) into the
    // tab control under `captions`, and wires the shared controls' handlers.
    void attachShared(std::initializer_list<const char*> captions);

    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The screen's own parts.
    virtual void refreshPage(int page) = 0;
    // Form_Load's own part before the form is sized, and after its tabs are arranged.
    virtual void loadBeforeSizing() {}
    virtual void loadAfterArranging() {}
    // The on-line poll's own part, after the enable state.
    virtual void pollPage() {}
    // The peak current an entered braking current is taken against.
    virtual double istopPeak() const { return mDrivePeak; }
    // The command that sets one of the two-way or braking settings (ACTFAULT, UVRECOVER,
    // STOPMODE) to an option's index: "NAME=index" unless the drive takes another form.
    virtual std::string settingText(const char* variable, int index) const;

    // Shared steps.
    bool online() const;
    bool suppressed() const;
    void selectOption(kit::ControlArray<kit::OptionButton>& options, int index);
    // Reads `variable` and selects its option when the value has one.
    void readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options);
    void showLamp(QLabel& lamp, const ::tunedeck::status::Lamp& state);
    // The fault-relay lamp from a RELAY read; false when the drive did not answer.
    bool readRelay();
    void enableUvTime();
    // The fault-modes page's reads: RELAYMODE (a value without an option of its own selects
    // the first where `unknownRelayModeSelectsFirst`, else leaves the selection), the relay,
    // ACTFAULT and UVRECOVER where `recoveryModes`, and UVMODE and UVTIME from firmware 3.10.
    void readFaultModes(bool unknownRelayModeSelectsFirst, bool recoveryModes);
    // The fault-modes page as it is shown: UVMODE (where `uvModeOffered`) and UVTIME from
    // firmware 3.10.
    void showUnderVoltageSettings(bool uvModeOffered);
    // The active-fault and recovery modes are not offered on this kind of drive.
    void withholdRecoveryModes();
    // The braking page's reads: STOPMODE, the drive's peak current, IMAX and ISTOP.
    void readBraking();
    // A setting's command; when the drive refuses it, the option shows what the drive has
    // (ReadBack) or the other of the two options (Other).
    enum class Restore { ReadBack, Other };
    void sendSetting(const std::string& command, const char* variable,
                     kit::ControlArray<kit::OptionButton>& options, int index, Restore restore);

    ScreenContext& ctx_;
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mDrivePeak = 0;
    int mPresetPage = -1;

private:
    // EnableOptionButtons, for TD3Routines.ReadEnableState: a state found by a poll is shown,
    // never sent back.
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // The shared controls, found by name on the form (null where a form has none).
    kit::TabControl* pages_ = nullptr;
    QLineEdit* uvTime_ = nullptr;
    QLineEdit* istop_ = nullptr;
    QWidget* uvTimeFrame_ = nullptr;
    QWidget* uvModeFrame_ = nullptr;
    QWidget* actFaultFrame_ = nullptr;
    QWidget* uvRecoverFrame_ = nullptr;
    QLabel* relay_ = nullptr;
    QLabel* drivePeakLabel_ = nullptr;
    QLabel* istopMax_ = nullptr;
};

} // namespace tunedeck::configurator::status
