#include "status/frmVLSCSercosStatus.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "loopkit/loop_commands.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "platform/vbrt.h"
#include "status/drive_status.h"
#include "status/fault_settings.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;

using namespace steps;

frmVLSCSercosStatus::frmVLSCSercosStatus(ScreenContext& context, QWidget* parent)
    : StatusScreen(context, parent) {
    setupUi(this);
    attachShared({"Error History", "&Fault Modes"});
    // Invisible from design, with no click handling of its own.
    fra3DSysEnable->setVisible(false);
    connect(pbtClearFaults, &QPushButton::clicked, this, [this] { pbtClearFaults_Click(); });
}

void frmVLSCSercosStatus::loadBeforeSizing() {
    txtErrorHistory->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void frmVLSCSercosStatus::ArrangeStatusTabs() {
    tbpStatus->setPageHidden(kPageErrorHistory, false);
    tbpStatus->setTabsPerRow(2);
}

void frmVLSCSercosStatus::refreshPage(int page) {
    if (page == kPageErrorHistory) {
        if (!online()) {
            txtErrorHistory->setPlainText(QStringLiteral("Error History is not available in Offline mode"));
            return;
        }
        std::string reply;
        int16_t err = 0;
        TD3Routines::GetControllerText("?ErrorHistory", reply, err, kShowBox);
        if (err == 0) txtErrorHistory->setPlainText(ui(vbrt::TrimAtNul(reply)));
        return;
    }
    if (page == kPageFaultModes) readFaultModes(true, false);
}

void frmVLSCSercosStatus::tbpStatus_TabPageShown(int page) {
    if (page != kPageFaultModes) return;
    showUnderVoltageSettings(true);
    withholdRecoveryModes();
}

void frmVLSCSercosStatus::pbtClearFaults_Click() {
    if (!online()) return;
    ctx_.shell.setBusy(true);
    std::string reply;
    int16_t err = 0;
    TD3Routines::GetControllerText("ErrorHistoryClear", reply, err, kNoBox);
    refreshPage(tbpStatus->activePage());
    ctx_.shell.setBusy(false);
}

} // namespace tunedeck::configurator::status
