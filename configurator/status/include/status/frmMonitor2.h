// The monitor frmMonitor2: up to thirteen drive variables of the current axis as live numbers,
// the selected one also on a vertical meter with a maximum and a minimum marker. Every 500 ms
// one row in turn and the selected row are read. Which rows exist, their units and full scales
// follow the device kind, hardware class, drive family, firmware and motor type.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "status/monitor_values.h"

#include "ui_frmMonitor2.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QFrame;

namespace tunedeck::configurator::status {

class frmMonitor2 : public kit::Screen, public Ui::frmMonitor2, private TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    explicit frmMonitor2(ScreenContext& context, QWidget* parent = nullptr);

    void ConfigureScreen();
    void optName_Click(int index);
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void pbtStop_Click();
    void pbtTerminal_Click();
    void pbtHelp_Click();
    void pbtExit_Click();
    void pbtResetMonMax_Click();
    void pbtResetMonMin_Click();
    void pbtResetBoth_Click();
    void txtMaxBar_KeyPress(int& keyAscii);

    kit::ControlArray<kit::OptionButton> optName, optEnable, optSysEnable;
    std::array<QLabel*, ::tunedeck::status::kMonitorRows> lblName{}, lblUName{}, lblMax{};
    QFrame* shpMonMax = nullptr;
    QFrame* shpMonMin = nullptr;

    // State the tests read.
    int selectedRow() const { return mSelected; }
    int rotatingRow() const { return mRotating; }
    double fullScale() const { return mFullScale; }
    std::string rowVariable(int row) const { return mLayout.variable[static_cast<std::size_t>(row)]; }
    std::optional<float> velocityFactor() const { return mVelocityFactor; }
    int meterValue() const;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;
    bool online() const;
    bool suppressed() const;
    void readRow(int row, bool selected);
    void updateMarkers(double meter);
    void placeMarker(QFrame& marker, double meter);

    ScreenContext& ctx_;
    ::tunedeck::status::MonitorLayout mLayout;
    ::tunedeck::status::FullScaleMemory mMemory;
    int mSelected = 0;
    int mRotating = 0;
    double mFullScale = 6;
    std::string mPrevFullScaleText, mFullScaleText;
    // The selected row's last reading as shown, and the extremes the next reading is
    // compared with: readings, or after a reset the full scale of the other side.
    std::string mPresentText, mMaxText, mMinText;
    std::optional<float> mVelocityFactor = 1.0f;
    int16_t mClosing = 0;
    int16_t mActivated = 0;
    int16_t mSuppress = 0;
};

} // namespace tunedeck::configurator::status
