// The current loop and limits screen frmCurrent: one tab control, tbpCurrent, with the
// current ratings, application continuous current, user limits and foldback settings (page
// 0) and the current-command diagram with the friction and gravity terms (page 1); below it
// the axis and system enable pairs, Stop, Save, Terminal and Close.
//
// Every setting is in the serial drive's units on every device kind: currents in per mille
// of the drive peak, shown in amps with the drive peak the screen read. Off-line and in demo
// mode nothing is read or sent.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "loops/gain_box.h"
#include "ui_frmCurrent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;

namespace tunedeck::configurator {

class frmCurrent : public kit::Screen, public Ui::frmCurrent, public TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmCurrent(ScreenContext& context, QWidget* parent = nullptr);
    ~frmCurrent() override;

    enum Page : int { kLimits = 0, kLoop = 1 };

    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;
    kit::ControlArray<kit::OptionButton> optFoldmode;
    kit::ControlArray<kit::OptionButton> optMFOLDDIS;
    std::array<QLabel*, 2> lblGPAFR{};
    std::array<QFrame*, 2> linGPAFR{};
    std::array<QFrame*, 4> Lin2{};

    // Screen state.
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSuppressClicks = 0;
    int16_t mConfiguring = 0;

    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;

    // Handlers.
    void tbpCurrent_TabPageActivate(int& page, int& unused);
    void tbpCurrent_TabPageShown(int page);
    void txtICONT_Enter();
    void txtILIM_Enter();
    void txtILIM2_Enter();
    void txtFOLDTIME_Enter();
    void txtMFOLD_Enter(kit::ParameterBox& box, const QLabel& caption, int32_t idn);
    void optFoldmode_Click(int index);
    void optMFOLDDIS_Click(int index);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtICONTDefault_Click();
    void pbtILIMDefault_Click();
    void pbtILIM2Default_Click();
    void pbtStop_Click();
    void pbtSave_Click();
    void pbtExit_Click();
    void pbtTerminal_Click();

    void ConfigureCurrentTabs();

    void pollPass() override;
    void presetPage(int page) override;

    loops::GainBox& ifric() { return *ifric_; }
    loops::GainBox& igrav() { return *igrav_; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;

private:
    void refreshLimits();
    void refreshLoop();
    void layoutLimits();
    void layoutLoop();
    void currentEnter(kit::ParameterBox& box, const std::string& name, const QWidget& label);
    void showFoldState(QLabel& label, const std::string& reply);
    double drivePeak() const;
    // The labels that show the drive's ratings and currents, in the order of designTexts_.
    std::vector<QLabel*> readOuts() const;
    void refreshAndLayoutCurrent();

    ScreenContext& ctx_;
    std::unique_ptr<loops::GainBox> ifric_, igrav_;
    bool presetGiven_ = false;
    // The drive peak was read from the drive in this opening.
    bool drivePeakRead_ = false;
    // The form's texts of the read-outs: the values off-line and until a read.
    std::vector<QString> designTexts_;
    // The ratings and the application peak the conversions and the Default buttons take: as
    // read (a failed read leaves none), the form's values until a read.
    QString dipeak_, mipeak_, dicont_, micont_, imax_;
    // The foldback mode the options last showed as the drive's (or the user's, off-line).
    int foldmodeShown_ = 0;
};

} // namespace tunedeck::configurator
