// The serial drive status screen frmStatus: four pages in the tab control tbpStatus (drive
// status lamps and decoded status words, fault history, fault-mode settings, dynamic
// braking), which of them a drive has, a 500 ms poll of the enable state (and of the fault
// relay while the fault-mode page is current), and the enable panels, Stop, Save and
// Terminal below the pages.
//
// Opened from the main window's Status and Fault History items (the latter presets page 1,
// for every axis but a VLSC axis), from the I/O screen (page 2) and the feedback screen.
// Off-line and in demo mode it sends nothing and shows stored or default values.
#pragma once

#include "status/status_screen.h"

#include "ui_frmStatus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tunedeck::configurator::status {

class frmStatus : public StatusScreen, public Ui::frmStatus {
    Q_OBJECT
public:
    explicit frmStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageDriveStatus = 0;
    static constexpr int kPageFaultStatus = 1;
    static constexpr int kPageFaultModes = 2;
    static constexpr int kPageBraking = 3;

    void ArrangeStatusTabs() override;
    void tbpStatus_TabPageShown(int page) override;

    // Handlers of this screen's own controls.
    void pbtTerm_Click();
    void pbtUpdate_Click(int index);
    void pbtTESTLED_Click();
    void pbtClear_Click();
    void pbtPrint_Click();
    void pbtPSetup_Click();

    kit::ControlArray<QPushButton> pbtUpdate;

    // Lines of the two lists as the screen put them there (Windows-1252).
    std::vector<std::string> statusLines() const;
    std::vector<std::string> faultHistoryLines() const;

protected:
    void refreshPage(int page) override;
    void loadBeforeSizing() override;
    void loadAfterArranging() override;
    void pollPage() override;
    double istopPeak() const override;
    std::string settingText(const char* variable, int index) const override;

private:
    void refreshDriveStatus();
    void refreshFaultHistory();
    void arrangeFamilySettings();
    void showPanelsForDevice();
    void setList(kit::ListBox& list, const std::vector<std::string>& lines);
};

} // namespace tunedeck::configurator::status
