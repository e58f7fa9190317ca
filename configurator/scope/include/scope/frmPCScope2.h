// The PC scope screen frmPCScope2: records up to three drive variables in the drive, fetches
// and plots them, measures the plot and keeps it as a CSV file. The same window carries the
// tuning panel's pages (1 to 7); this screen owns its life cycle, the "Setup &Record" page,
// the chart and the record buttons.
//
// The recording set-up lives in the program-wide scope settings between openings; the last
// recording in gRecordingText, which the tuning panel's Bode run also reads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "scope/recorder.h"
#include "tuning/TuningPanel.h"
#include "tuning/scope_host.h"
#include "ui_frmPCScope2.h"

class QCPItemStraightLine;

namespace tunedeck::configurator {

// The screen state shared with the tuning panel (mSuppressEvents, mConfiguringTabs,
// mSkipProfmodeClick, mStepActive, mBodeRecordMode ...) is the tuning::FormState it is.
class frmPCScope2 : public kit::Screen,
                    public Ui::frmPCScope2,
                    public tuning::FormState,
                    public tuning::ScopeHost {
    Q_OBJECT
public:
    explicit frmPCScope2(ScreenContext& context, QWidget* parent = nullptr);
    ~frmPCScope2() override;

    // Control arrays.
    kit::ControlArray<kit::OptionButton> optDir, optTrig, optEnable;
    kit::ControlArray<QPushButton> pbtCSV;
    std::array<QLineEdit*, 3> txtStat{}, txtPos{};
    std::array<QLabel*, 3> lblColor{};
    std::array<QLabel*, 2> imgStatus{};
    // The tuning panel: pages 1 to 7 and the drive control buttons' handlers.
    std::unique_ptr<tuning::TuningPanel> panel;
    // The Bode page's copies and the compensation modes of the gains page, which the set-up
    // fills; they are the panel's controls.
    kit::ComboBox* cboChanAA = nullptr;
    kit::ComboBox* cboChanBB = nullptr;
    kit::ComboBox* cboChanCC = nullptr;
    kit::ComboBox* cboSamples2 = nullptr;
    kit::ComboBox* cboCOMPMODE = nullptr;
    QLineEdit* recBodeRate = nullptr;

    // Screen state shared with the tuning panel.
    int16_t mClosing = 0, mActivated = 0;
    int16_t mCancelRecord = 0, mRecordSuperseded = 0;
    int16_t mBodeIntegrator = 0;
    int32_t mSampleCount = 0, mChannelCount = 0;
    // The six statistics of the three channels; nullopt for a channel without points.
    std::array<std::optional<std::array<double, 6>>, 3> mStatistics;

    // The recorder of the current axis (lamps, arming, fetches).
    ::tunedeck::scope::Recorder recorder;

    // What the tuning panel reaches of the screen.
    QWidget* form() override { return this; }
    kit::TabControl* tabs() override { return tbpRecord; }
    tuning::FormState& formState() override { return *this; }
    QPushButton* recordButton() override { return pbtRecord; }
    QPushButton* moveRecordButton() override { return pbtMoveRec; }
    QPushButton* manualMoveButton() override { return pbtManualMove; }
    kit::ControlArray<kit::OptionButton>& axisOptions() override { return optEnable; }

    void refreshPage(int page) override;
    kit::ComboBox* recorderChannel(int channel) override {
        return channel == 0 ? cboChanA : channel == 1 ? cboChanB : cboChanC;
    }
    kit::ComboBox* recorderSamples() override { return cboSamples; }
    kit::ScrollBar* recorderRateBar() override { return hsbRate; }
    QLineEdit* recorderRateText() override { return txtRate; }
    QLabel* recorderTotalTime() override { return lblTotalTime; }

    // Routines other screens call.
    void UpdateRecordStatus() override;
    void SaveCsv(const std::string& fileSpec) override;
    void PlotRecording();
    void ApplyScale();
    void getStatistics();
    void ConfigureTabs();
    void InitComboBoxes();
    void GetSerialRecording();
    void GetSercosRecording();
    void ExecuteSercosRecord();
    std::string BuildSerialRECORD() const;
    std::string BuildSerialRECTRIG() const;
    // The tuning panel's routines the recorder calls.
    std::string BuildMotionCommand() { return panel->BuildMotionCommand(); }
    void pbtStep_Click() { panel->pbtStep_Click(); }
    void pbtJogPlus_Click() { panel->pbtJogPlus_Click(); }
    void pbtMove_Click() { panel->pbtMove_Click(); }
    void SetupMotionLimits() { panel->SetupMotionLimits(); }
    void SetupVGainControls() { panel->SetupVGainControls(); }
    void SetupPGainControls() { panel->SetupPGainControls(); }

    // Handlers.
    void cboTrigger_Click();
    void txtRate_KeyPress(int& keyAscii);
    void txtRate_LostFocus();
    void hsbRate_Change();
    void cboSamples_Click();
    void cboSamples_LostFocus();
    void cboChanA_LostFocus();
    void cboChanB_LostFocus();
    void cboChanC_LostFocus();
    // The trigger level, when the trigger compares a variable with it: a number, or a box
    // says so and nothing is armed.
    bool trigLevelTyped();
    // The sample time: a number, or a box says so and it is neither applied nor armed.
    bool rateTyped();
    // Both, as Record and Move, Record and Plot check them before anything is sent.
    bool setupTyped();
    void pbtRecord_Click();
    void pbtMoveRec_Click();
    void pbtCancel_Click();
    void pbtRecUpdate_Click();
    void chkStopMotion_Click();
    void pbtPlay_Click();
    void pbtCSV_Click(int index);
    void pbtUp_Click();
    // The number typed in a scale box (txtMax beside Up, txtMin beside Down); nothing, after
    // the kit's refusal box, when it holds none.
    std::optional<double> scaleTyped(QLineEdit& box);
    // In manual scale, both scale boxes hold a number (else the refusal of the first that
    // does not); always in automatic scale.
    bool scaleBoxesTyped();
    void pbtDown_Click();
    void txtMax_KeyPress(int& keyAscii);
    void txtMin_KeyPress(int& keyAscii);
    void pbtScale_Click();
    void pbtEnlarge_Click();
    void chkShowTools_Click();
    void Check1_Click();
    void cboFunc_click();
    void Chart1_RButtonUp(int x);
    void pbtTerm_Click();
    void pbtExit_Click();
    void tbpRecord_TabPageActivate(int& page, int& unused);
    void tbpRecord_TabPageShown(int page);

    // The record lamps as shown (lit or not), for the runs and the tests.
    bool lampLit(QLabel* lamp) const;
    // The chart's values (series by channel), as plotted and scaled.
    const std::vector<std::vector<double>>& chartValues() const { return mSeries; }
    // Whether a record run is waiting between two polls, where user actions run (tests).
    bool waiting() const { return mWaiting > 0 && pausing_; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // UNITS as the poll last read it; read again only when not known (see pollPass).
    bool unitsKnown_ = false;
    ::tunedeck::scope::RecordChoice choice() const;
    void setControlFrameHeight(int twips);
    void showLamps();
    void setLamp(QLabel* lamp, bool lit);
    void setProgress(int percent);
    void applyRateEnter();
    void showTotalTime();
    void selectEnable(int16_t index);
    void BodeModeReset();
    void offLineRun();
    bool importDemoChart();
    // The wait of a record run; true when the Done lamp lit, false when the run ends here.
    bool waitForRecord(bool recordRun);
    void stopAfterRecord();
    void fetchRecording();
    // Move-Record's chart preset before a fetch of 512 samples or more.
    void presetChart();
    void setChartValues(std::vector<std::vector<double>> series, const std::vector<std::string>& names);
    void setYAxis(double min, double max, double step);
    void showStatistic();
    bool busy(QPushButton* b) const;

    ScreenContext& ctx_;
    std::vector<std::vector<double>> mSeries;
    QCPItemStraightLine* cursorLine_ = nullptr;
    QWidget* bodePage_ = nullptr;
    int mWaiting = 0;
    bool pausing_ = false;
    bool enlarged_ = false;
};

}  // namespace tunedeck::configurator
