// The VLSC axis status screen frmVLSCSercosStatus: the controller's error history (page 0),
// which can be cleared, and the drive's fault-relay and under-voltage settings (page 1);
// beside them the axis enable panel, Stop, Update, Clear Faults, Save and Close.
#pragma once

#include "status/status_screen.h"

#include "ui_frmVLSCSercosStatus.h"

namespace tunedeck::configurator::status {

class frmVLSCSercosStatus : public StatusScreen, public Ui::frmVLSCSercosStatus {
    Q_OBJECT
public:
    explicit frmVLSCSercosStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageErrorHistory = 0;
    static constexpr int kPageFaultModes = 1;

    void ArrangeStatusTabs() override;
    void tbpStatus_TabPageShown(int page) override;
    void pbtClearFaults_Click();

protected:
    void refreshPage(int page) override;
    void loadBeforeSizing() override;
};

} // namespace tunedeck::configurator::status
