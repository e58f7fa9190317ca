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
#include "ui_frmPCScope2.h"

class QCPItemStraightLine;

namespace tunedeck::configurator {

class frmPCScope2 : public kit::Screen, public Ui::frmPCScope2 {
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
    // The Bode page's copies and the compensation modes of the gains page, which the set-up
    // fills (the tuning panel builds the rest of those pages).
    kit::ComboBox* cboChanAA = nullptr;
    kit::ComboBox* cboChanBB = nullptr;
    kit::ComboBox* cboChanCC = nullptr;
    kit::ComboBox* cboSamples2 = nullptr;
    kit::ComboBox* cboCOMPMODE = nullptr;
    QLineEdit* recBodeRate = nullptr;

    // Screen state shared with the tuning panel.
    int16_t mClosing = 0, mActivated = 0, mSuppressEvents = 0, mTabsUpdating = 0;
    int16_t mCancelRecord = 0, mRecordSuperseded = 0, mStepActive = 0, mBodeRecordMode = 0;
    int16_t mSkipProfileClick = 0, mBodeIntegrator = 0;
    int32_t mSampleCount = 0, mChannelCount = 0;
    // The six statistics of the three channels; nullopt for a channel without points.
    std::array<std::optional<std::array<double, 6>>, 3> mStatistics;

    // The recorder of the current axis (lamps, arming, fetches).
    ::tunedeck::scope::Recorder recorder;

    // Routines other screens call.
    void UpdateRecordStatus();
    void SaveCsv(const std::string& fileSpec);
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
    std::string BuildMotionCommand() const;
    void pbtStep_Click();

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
    void pbtRecord_Click();
    void pbtMoveRec_Click();
    void pbtCancel_Click();
    void pbtRecUpdate_Click();
    void chkStopMotion_Click();
    void pbtPlay_Click();
    void pbtCSV_Click(int index);
    void pbtUp_Click();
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

private:
    ::tunedeck::scope::RecordChoice choice() const;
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
