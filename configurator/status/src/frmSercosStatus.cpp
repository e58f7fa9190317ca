/*
 * Shows the status of a SERCOS drive and reads it by two routes: diagnostic words come through
 * CommLibrary by IDN, while fault history, controller fault and run time are asked of the axis
 * controller as text commands. refreshPage is the hub that picks a reader by page number, and
 * clearing faults goes back through it to update the page in view. The history page has to be read
 * before its buttons are used, because readFaultsHistory stores the drive address and sets the
 * controller variable p that their commands refer to.
 */
#include "status/frmSercosStatus.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/vqapi.h"
#include "loopkit/loop_commands.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/screen.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "status/drive_status.h"
#include "status/fault_settings.h"
#include "status/sercos_diag.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <limits>
#include <map>
#include <vector>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;
namespace dlg = ::tunedeck::dialogs;

using namespace steps;

namespace {

// A device API result that is a 16-bit error number passes; the library's own error codes do not.
bool fits16(VQApiErrorCode code) {
    // The cast to int32_t gives the code its signed reading before the range test. The bit pattern
    // 0xFFFFFFFF counts as -1 and passes, while 0x80000000 becomes -2147483648 and fails, as does
    // 40000, which is above 32767. A pass does not mean that the code is zero.
    const auto value = static_cast<long long>(static_cast<int32_t>(code));
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

const char* const kFaultsHistoryFailure = "Error in calling idn p+239(Faults History)";
const char* const kControllerFaultFailure = "Error in calling idn 95(Controller Fault)";
const char* const kRunTimeFailure = "Error in calling idn p+240(Run Time)";
const char* const kClearFailure = "Error in calling idn p+241(Clear Faults History)";

} // namespace

frmSercosStatus::frmSercosStatus(ScreenContext& context, QWidget* parent) : StatusScreen(context, parent) {
    setupUi(this);
    attachShared({"&Sercos Diagnostics", "&Manufacturer Diagnostics", "&Interface Status", "&Fault Modes",
                  "&Faults History", "Dynamic &Braking"});
    kit::bindArray(*this, "lblC1D", lblC1D);
    kit::bindArray(*this, "lblC2D", lblC2D);
    kit::bindArray(*this, "lblC3D", lblC3D);
    kit::bindArray(*this, "lblMC1D", lblMC1D);
    kit::bindArray(*this, "lblMC2D", lblMC2D);
    kit::bindArray(*this, "lblMC3D", lblMC3D);
    kit::bindArray(*this, "lblCommStatus", lblCommStatus);
    for (const auto& table : st::diagnosticTables()) {
        auto* value = kit::formControl<QLabel>(*this, QString::fromLatin1(table.valueLabel));
        // Sized for a full 16-digit value as well as for the wordings of an unavailable one, so
        // later changes of text have room.
        kit::fitTexts(*value, {QStringLiteral("Value:  0000000000000000"), QStringLiteral("Value:  Not Available"),
                               QStringLiteral("Value: not available")});
    }

    connect(pbtClearFaults, &QPushButton::clicked, this, [this] { pbtClearFaults_Click(); });
    connect(Controller_fault, &QPushButton::clicked, this, [this] { Controller_fault_Click(); });
    connect(refreshfaults, &QPushButton::clicked, this, [this] { refreshfaults_Click(); });
    connect(refreshtime, &QPushButton::clicked, this, [this] { refreshtime_Click(); });
    connect(resetfaults, &QPushButton::clicked, this, [this] { resetfaults_Click(); });
}

void frmSercosStatus::loadAfterArranging() {
    fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
}

// The braking page has a caption but is hidden here. That leaves five of the six tabs, which at
// four per row take two rows.
void frmSercosStatus::ArrangeStatusTabs() {
    tbpStatus->setPageHidden(kPageBraking, true);
    tbpStatus->setPageHidden(kPageFaultModes, false);
    tbpStatus->setTabsPerRow(4);
}

// Page numbers follow the order of the captions given to attachShared, so the two must change
// together. An unknown number does nothing.
void frmSercosStatus::refreshPage(int page) {
    switch (page) {
    case 0:
    case 1:
    case 2: readDiagnostics(page); break;
    case kPageFaultModes: readFaultModes(true, false); break;
    case kPageFaultsHistory: readFaultsHistory(); break;
    case kPageBraking: readBraking(); break;
    default: break;
    }
}

void frmSercosStatus::tbpStatus_TabPageShown(int page) {
    if (page != kPageFaultModes) return;
    showUnderVoltageSettings(true);
    // Neither the active-fault mode nor the recovery mode is offered for this kind of drive.
    withholdRecoveryModes();
}

// ---------------------------------------------------------------------------------------
// Diagnostic pages

void frmSercosStatus::readDiagnostics(int page) {
    for (const auto& table : st::diagnosticTables()) {
        if (table.page != page) continue;
        // Off-line the word stays "0" and is decoded like a real reply, whereas a failed read
        // on-line becomes kNotAvailable, so the decoder can tell the two cases apart.
        std::string reply = "0";
        if (online()) {
            int16_t err = 0;
            CommLibrary::GetIDNValue(table.idn, 7, reply, err, kNoBox);
            if (err != 0) reply = st::kNotAvailable;
        }
        showDiagnostic(table, reply);
    }
}

void frmSercosStatus::showDiagnostic(const st::DiagTable& table, const std::string& reply) {
    const st::DiagDecode decoded = st::decodeDiagnostic(table, reply);
    kit::formControl<QLabel>(*this, QString::fromLatin1(table.valueLabel))->setText(ui(decoded.valueText));
    const std::map<std::string, kit::ControlArray<QLabel>*> arrays = {
        {"lblC1D", &lblC1D},   {"lblC2D", &lblC2D},   {"lblC3D", &lblC3D},
        {"lblMC1D", &lblMC1D}, {"lblMC2D", &lblMC2D}, {"lblMC3D", &lblMC3D}, {"lblCommStatus", &lblCommStatus}};
    // The table names its label array by text. at() throws std::out_of_range for a name missing
    // from the map, so a new array needs an entry here as well as a bindArray call in the
    // constructor.
    kit::ControlArray<QLabel>& labels = *arrays.at(table.statusArray);
    for (int bit = 0; bit < 16; ++bit) {
        if (!labels.contains(bit)) continue;
        if (!decoded.read) {
            // A word that could not be read leaves no state standing from an earlier one:
            // its rows say "N/A", as before any read.
            if (table.isLive(bit)) {
                labels(bit).setText(QStringLiteral("N/A"));
                kit::setBackColor(labels(bit), st::kDiagWhite);
            }
            continue;
        }
        const auto& state = decoded.state[static_cast<std::size_t>(bit)];
        // Without a decoded state for this bit the label keeps its text and colour.
        if (!state) continue;
        labels(bit).setText(*state ? QStringLiteral("YES") : QStringLiteral("No"));
        kit::setBackColor(labels(bit), *state ? table.yesColor : st::kDiagWhite);
    }
}

// ---------------------------------------------------------------------------------------
// Page 4: the controller's fault history for the drive

VQHANDLE frmSercosStatus::controller() const {
    // The handle is looked up anew for each query or command, so it follows a change of
    // gCurrentDevice. Zero stands in when the API lacks this entry point.
    const VqApi& api = vqApi();
    return api.VQGetAxisController ? api.VQGetAxisController(ctx_.g.gCurrentDevice) : 0;
}

bool frmSercosStatus::controllerQuery(const std::string& command, int length, std::string& reply) {
    const VqApi& api = vqApi();
    if (!api.VQExecuteCmdResponse) return false;
    // One byte more than the length passed on, and filled with zeros, so a reply of the full 100
    // characters still ends in a NUL for TrimAtNul to find.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    const VQApiErrorCode code = api.VQExecuteCmdResponse(controller(), command.c_str(), buffer.data(), length);
    // The reply is stored before the code is judged, so a caller can find text in it even when
    // false comes back. With the entry point absent, it keeps what it held.
    reply = vbrt::TrimAtNul(std::string_view(buffer.data(), buffer.size()));
    return fits16(code);
}

bool frmSercosStatus::controllerCommand(const std::string& command) {
    const VqApi& api = vqApi();
    if (!api.VQExecuteCmd) return false;
    return fits16(api.VQExecuteCmd(controller(), command.c_str()));
}

void frmSercosStatus::readFaultsHistory() {
    // The page talks to the controller of the drive shown, and only on-line.
    if (!online()) return;
    std::string reply;
    // The address query decides for the whole page: if it fails, the three fields get their
    // failure texts and the stored address stays as it was.
    if (!controllerQuery("?" + ctx_.g.gCurrentAxisName + ".dadd", 100, reply)) {
        time_fault->setText(QString::fromLatin1(kFaultsHistoryFailure));
        confault->setText(QString::fromLatin1(kControllerFaultFailure));
        time->setText(QString::fromLatin1(kRunTimeFailure));
        return;
    }
    mDriveAddress = reply;
    // These two commands declare p on the controller and set bit 15, which in SERCOS numbering
    // marks a manufacturer parameter. p+239 is then 32768 + 239 = 33007, while the plain 95 below
    // is a standard parameter. They must come before the first command that uses p.
    controllerQuery("common shared p as long", 40, reply);
    controllerCommand("p=0x8000");
    mLastCommand = "?istr(" + mDriveAddress + ",p+239,7)";
    controllerQuery(mLastCommand, 100, reply);
    time_fault->setText(ui(reply));
    mLastCommand = "?istr(" + mDriveAddress + ",95,7)";
    controllerQuery(mLastCommand, 100, reply);
    confault->setText(ui(reply));
    mLastCommand = "?istr(" + mDriveAddress + ",p+240,7)";
    controllerQuery(mLastCommand, 100, reply);
    time->setText(ui(reply));
}

// Rereads one field with the address already stored and leaves the others alone. Off-line the
// label keeps its old text.
void frmSercosStatus::queryInto(QLabel& label, const std::string& command, const char* failure) {
    if (!online()) return;
    std::string reply;
    mLastCommand = command;
    if (controllerQuery(command, 100, reply)) label.setText(ui(reply));
    else label.setText(QString::fromLatin1(failure));
}

void frmSercosStatus::Controller_fault_Click() {
    queryInto(*confault, "?istr(" + mDriveAddress + ",95,7)", kControllerFaultFailure);
}

void frmSercosStatus::refreshfaults_Click() {
    queryInto(*time_fault, "?istr(" + mDriveAddress + ",p+239,7)", kFaultsHistoryFailure);
}

void frmSercosStatus::refreshtime_Click() {
    queryInto(*time, "?istr(" + mDriveAddress + ",p+240,7)", kRunTimeFailure);
}

void frmSercosStatus::resetfaults_Click() {
    const dlg::Result answer = dlg::messageBox("Are you sure you want to clear the Fault History Buffer?",
                                               dlg::Buttons::OKCancel, dlg::Icon::Exclamation, "Fault History");
    if (answer != dlg::Result::OK || !online()) return;
    // Clearing is a SERCOS procedure command: 3 sets and enables it, and 0 cancels it afterwards.
    // Both writes have to succeed before the history is read back; a failure at either one ends
    // the sequence with the clear message in the history field.
    if (!controllerCommand("wival drive=" + mDriveAddress + " idn=p+241 value=3")) {
        time_fault->setText(QString::fromLatin1(kClearFailure));
        return;
    }
    // The drive needs a second for its clear procedure.
    const clock::Deadline second(std::chrono::milliseconds(1000));
    // The condition stays false, so it does not cut the wait short before the deadline.
    kit::waitWithoutInput([] { return false; }, second);
    if (!controllerCommand("wival drive=" + mDriveAddress + " idn=p+241 value=0")) {
        time_fault->setText(QString::fromLatin1(kClearFailure));
        return;
    }
    std::string reply;
    mLastCommand = "?istr(" + mDriveAddress + ",p+239,7)";
    if (controllerQuery(mLastCommand, 100, reply)) time_fault->setText(ui(reply));
    else time_fault->setText(QString::fromLatin1(kClearFailure));
}

// ---------------------------------------------------------------------------------------
// Buttons

void frmSercosStatus::pbtClearFaults_Click() {
    if (!online()) return;
    ctx_.shell.setBusy(true);
    int16_t err = 0;
    TD3Routines::ResetSercosFaults("CONFIG", err, kShowBox);
    // The page in view is read again whether or not the reset reported an error, so it reflects
    // the drive after the attempt.
    refreshPage(tbpStatus->activePage());
    ctx_.shell.setBusy(false);
}

} // namespace tunedeck::configurator::status
