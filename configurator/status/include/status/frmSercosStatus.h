// The SERCOS drive status screen frmSercosStatus: the drive's SERCOS diagnostic words (pages
// 0 to 2), the fault-relay and under-voltage settings (page 3), the fault history the
// drive's controller reports (page 4) and the hidden braking page (5); beside them the enable
// panels, Stop, Update, Clear Faults, Save and Close.
#pragma once

#include "status/status_screen.h"

#include "ui_frmSercosStatus.h"

#include <cstdint>
#include <string>

namespace tunedeck::status {
struct DiagTable;
}

namespace tunedeck::configurator::status {

class frmSercosStatus : public StatusScreen, public Ui::frmSercosStatus {
    Q_OBJECT
public:
    explicit frmSercosStatus(ScreenContext& context, QWidget* parent = nullptr);

    static constexpr int kPageFaultModes = 3;
    static constexpr int kPageFaultsHistory = 4;
    static constexpr int kPageBraking = 5;

    void ArrangeStatusTabs() override;
    void tbpStatus_TabPageShown(int page) override;

    void pbtClearFaults_Click();
    void Controller_fault_Click();
    void refreshfaults_Click();
    void refreshtime_Click();
    void resetfaults_Click();

    // The status labels of each diagnostic table by bit (reserved rows: the first bit only).
    kit::ControlArray<QLabel> lblC1D, lblC2D, lblC3D, lblMC1D, lblMC2D, lblMC3D, lblCommStatus;

    const std::string& driveAddress() const { return mDriveAddress; }
    const std::string& lastCommand() const { return mLastCommand; }

protected:
    void refreshPage(int page) override;
    void loadAfterArranging() override;

private:
    void readDiagnostics(int page);
    void showDiagnostic(const ::tunedeck::status::DiagTable& table, const std::string& reply);
    void readFaultsHistory();
    // The controller of the current axis; 0 when there is none.
    VQHANDLE controller() const;
    // One controller query of page 4: the reply up to its NUL; false when the call failed
    // (a result that is no 16-bit number).
    bool controllerQuery(const std::string& command, int length, std::string& reply);
    bool controllerCommand(const std::string& command);
    void queryInto(QLabel& label, const std::string& command, const char* failure);

    std::string mDriveAddress;
    std::string mLastCommand;
};

} // namespace tunedeck::configurator::status
