// The tuning panel: pages 1 to 7 of the scope screen frmPCScope2 (test motions and motion
// profile, velocity and position gains, filters, auto-tune, save and print, Bode), and the
// drive control buttons beside the pages. The scope screen owns the window, its load, poll
// loop and closing; it builds one panel, which puts its page widgets into the screen's tab
// control and reaches the screen through ScopeHost.
//
// Which pages are offered, what a page reads when it becomes current and how it lays itself
// out are decided here (ConfigureTabs, activatePage, layoutPage); the screen's tab handlers
// forward pages 1 to 7.
#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/picturebutton.h"
#include "kit/updown.h"
#include "tuning/bode_texts.h"
#include "tuning/scope_host.h"
#include "ui_TuningPanel.h"

class QGroupBox;
class QLineEdit;

namespace tunedeck::tuning {

class TuningPanel : public QObject, public Ui::TuningPanel {
    Q_OBJECT
public:
    TuningPanel(configurator::ScreenContext& context, ScopeHost& host);
    ~TuningPanel() override;

    // Control arrays of the pages.
    kit::ControlArray<kit::OptionButton> optCommandType, optMoveType2, optPROFMODE, optCOMPFILT,
        optFiltMode, optTuneDir, optLoopType, optPRBMode;
    kit::ControlArray<kit::PictureButton> gpbMoveDir, pbtStepStop;
    std::array<QGroupBox*, 4> fra3DCommand{};
    std::array<QLineEdit*, 8> txtVValue{};
    std::array<QLineEdit*, 6> txtPValue{};
    kit::ControlArray<kit::UpDown> spnVValue, spnPValue;

    // The scope screen that carries the panel.
    ScopeHost& host() { return host_; }

    // ---- the frame
    void ConfigureTabs();
    // Page activation and layout of pages 1 to 7 (the screen runs page 0 itself).
    void activatePage(int page);
    void layoutPage(int page);
    // The load's restore of the test-motion settings from their program-wide variables.
    void restoreTestMotion();

    // ---- Setup Motion page
    void SetupMotionLimits();
    std::string BuildMotionCommand();
    // Whether the boxes the test motion `type` carries (0 torque, 1 jog, 2 step; others have
    // their own checks) each hold a number; at the first that does not, its box says so and
    // false comes back: the caller starts nothing.
    bool testMotionTyped(int type);
    void optCommandType_Click(int index);
    void optMoveType2_Click(int index);
    void gpbMoveDir_Click(int index);
    void pbtChangeDir_Click();
    void txtCounts_KeyPress(int& keyAscii);
    void pbtTorquePlus_Click();
    void pbtTorqueMinus_Click();
    void pbtTorqueStop_Click();
    void pbtJogPlus_Click();
    void pbtJogMinus_Click();
    void pbtJogStop_Click();
    void pbtStep_Click();
    void pbtStepStop_Click(int index);
    void pbtMove_Click();
    void optPROFMODE_Click(int index);
    void txtSmooth_KeyPress(int& keyAscii);
    void hsSmooth_Change();
    // The slider pairs of the page (and the tune pairs of page 5): Change of the bar and
    // KeyPress of the text, by the bar's name.
    void sliderChange(kit::ScrollBar* bar);
    void sliderKeyPress(QLineEdit* text, int& keyAscii);

    // ---- gain pages
    void SetupVGainControls();
    void SetupPGainControls();
    void ReadPositionGains();
    void cboCOMPMODE_Click();
    void optCOMPFILT_Click(int index);
    void txtVValue_KeyPress(int index, int& keyAscii);
    void txtPValue_KeyPress(int index, int& keyAscii);
    void spnVValue_Change(int index);
    void spnPValue_Change(int index);

    // ---- filters page
    void optFiltMode_Click(int index);
    // The drive slider pairs (filters, smooth factor): Enter of the text, Change of the bar.
    void driveKeyPress(QLineEdit* text, int& keyAscii);
    void driveChange(kit::ScrollBar* bar);

    // ---- auto-tune page
    void pbtAutoTune_Click();
    void ExecuteSercosTune(int16_t& noComp, int16_t pMsg);

    // ---- save/print page and the screen links
    void pbtSave_Click();
    void pbtEditor_Click();
    void pbtOpmode_Click();
    void pbtPSet_Click();

    // ---- drive control buttons beside the pages
    void pbtManualMove_Click();
    void pbtManualStop_Click();
    void pbtStop_Click();
    void optEnable_Click(int index);
    // Ends the Bode record arming on the screen: the arm button's normal colour, the mode
    // off, the recorder's captions back. Sends nothing.
    void EndBodeArming();

    // ---- Bode page: the excitation set-up
    // PRBPARAM read (errors shown) and split; false, with `fields` untouched, when the read
    // failed or the reply lacks one of the six fields.
    bool GetPRBParam(PrbFields& fields);
    // The whole PRBPARAM command (errors not shown).
    void SetupPRBFullParam(const PrbFields& fields);
    // PRBPARAM read, one field (by its key) replaced, sent back; nothing when the read failed.
    void SetupPRBParam(std::string_view fieldName, const std::string& newValue);
    void optLoopType_Click(int index);
    void optPRBMode_Click(int index);
    void txtAmplitude_KeyPress(int& keyAscii);
    void txtAmplitude_LostFocus();
    void recBodeExciteRatio_KeyPress(int& keyAscii);
    void recBodeRate_KeyPress(int& keyAscii);
    void cboSamples2_LostFocus();
    void cboChanAA_LostFocus();
    void cboChanBB_LostFocus();
    void cboChanCC_LostFocus();
    void pbtBodeRec_Click();
    void Stop_Click();
    void pbtAdvanced_Click();
    // What the advanced Bode dialog calls.
    void Change_cboSamples2();
    void Change_recBodeExciteRatio();
    void AdvancedSet();
    void AdvancedReset();

    // ---- Bode page: the run, its plot and the save
    void pbtGoBode_Click();
    void Call_Bode() { pbtGoBode_Click(); }
    // The FFT run: 5 the In channel, 6 the Out channel, 7 Out / In.
    void PlotFFT(int idType);
    void GetBodeVarCodes(int16_t& inCode, int16_t& outCode);
    void pbtSaveAs_Click();
    void Call_SaveAs() { pbtSaveAs_Click(); }
    // Runs since the screen object was made.
    int16_t bodeRunCount = 0, fftRunCount = 0;
    int16_t mBodeInCode = 0, mBodeOutCode = 0;
    // The plot window of the last run (null before the first run with points).
    QWidget* plotWindow() const { return plot_; }
    // The jog and torque buttons after a serial stop: Stop pressed, the others released.
    void showStopped();

    // True when the step texts hold numbers that a motion may carry (the controller step
    // start of the Move button uses them unclamped).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Grid { Twenty, Whole };
    struct DrivePair {
        kit::ScrollBar* bar;
        QLineEdit* text;
        const char* variable;
        Grid grid;
    };
    DrivePair* drivePairOf(kit::ScrollBar* bar);
    DrivePair* drivePairOf(QLineEdit* text);
    void driveEnter(DrivePair& p);
    void gainEnter(QLineEdit* box, const std::string& variable);
    void showVelocityFrames(int mode);
    void enableFilterGroups();
    // The direction buttons of the torque and jog trios: plus and minus alike but for the
    // direction.
    void torqueClick(bool plus);
    void jogClick(bool plus);
    // Back from another screen: the page offer, the limits, the current page read and laid out.
    void refreshAfterLink(bool caption);
    struct LocalPair {
        kit::ScrollBar* bar;
        QLineEdit* text;
        bool marks;
        int16_t* store;  // the program-wide variable the bar's Change writes, or null
    };
    LocalPair* pairOf(kit::ScrollBar* bar);
    LocalPair* pairOf(QLineEdit* text);
    void localEnter(LocalPair& p);
    // A slider's text that is no plain number is rewritten as its Enter would.
    void normaliseText(kit::ScrollBar* bar);
    void clampToBar(kit::ScrollBar* bar);
    void clampStepTexts();
    // The controller step start after the stop (SERCOS: IDNs, following mode, procedure;
    // VLSC: the four values, "step"); sets mStepActive when it started.
    void startControllerStep();
    // True when the box holds one plain number (a motion command carries it as typed); else
    // the kit's refusal box names it and false comes back.
    bool checkNumber(QLineEdit* box);
    // True when each box holds one number, in order; at the first that does not, its box
    // says so ("<caption> must be a number."), keeps its text selected, and false comes back:
    // the caller sends nothing.
    bool typedNumbers(std::initializer_list<QLineEdit*> boxes);
    // While the amplitude's refusal box is up, the focus it takes is no leaving of the box.
    bool refusingAmplitude_ = false;
    // The label or frame that names a box (nothing: the label beside it).
    const QWidget* captionOf(const QLineEdit* box) const;
    void setProfileBoxes();
    void selectProfile(int index);
    void layoutMotionPage();
    void placeCommandOptions(bool column);
    void setTorqueButtons(int pressed);  // 0 plus, 1 minus, 2 stop
    void setJogButtons(int pressed);
    std::string text(const QLineEdit* box) const;
    bool online() const;

    // The Bode page's set-up pieces and the two runs.
    void wireBodePage();
    void layoutBodePage();
    void normaliseBodeRate(bool setSampleTime);
    void selectChannel(int channel, const char* name);
    void sendAmplitude();
    void bodeRun(bool fft, int idType);
    void showBodePlot(const std::string& title, const std::string& resultFile);

    QPointer<QWidget> plot_;
    configurator::ScreenContext& ctx_;
    ScopeHost& host_;
    FormState& st_;
    QWidget* holder_ = nullptr;
    std::vector<LocalPair> pairs_;
    std::vector<DrivePair> drivePairs_;
};

} // namespace tunedeck::tuning
