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

namespace {

constexpr int16_t kNoBox = 0;
constexpr int16_t kShowBox = 1;
constexpr int kEnter = 13;

QString ui(const std::string& text) { return QString::fromStdString(vbrt::Cp1252ToUtf8(text)); }
std::string bytes(const QString& text) { return vbrt::Utf8ToCp1252(text.toStdString()); }

bool readValue(const char* name, std::string& reply) {
    int16_t err = 0;
    std::string n = name;
    CommLibrary::GetValue(n, reply, err, kNoBox);
    return err == 0;
}

int16_t sendCommand(std::string command) {
    int16_t err = 0;
    CommLibrary::SendCommand(command, err, kShowBox);
    return err;
}

// A device API result that is a 16-bit error number passes; the library's own error codes do not.
bool fits16(VQApiErrorCode code) {
    const auto value = static_cast<long long>(static_cast<int32_t>(code));
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

const char* const kFaultsHistoryFailure = "Error in calling idn p+239(Faults History)";
const char* const kControllerFaultFailure = "Error in calling idn 95(Controller Fault)";
const char* const kRunTimeFailure = "Error in calling idn p+240(Run Time)";
const char* const kClearFailure = "Error in calling idn p+241(Clear Faults History)";

} // namespace

frmSercosStatus::frmSercosStatus(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optRelayMode", optRelayMode);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "optUVRecover", optUVRecover);
    kit::bindArray(*this, "optUVMODE", optUVMODE);
    kit::bindArray(*this, "optSTOPMODE", optSTOPMODE);
    kit::bindArray(*this, "lblC1D", lblC1D);
    kit::bindArray(*this, "lblC2D", lblC2D);
    kit::bindArray(*this, "lblC3D", lblC3D);
    kit::bindArray(*this, "lblMC1D", lblMC1D);
    kit::bindArray(*this, "lblMC2D", lblMC2D);
    kit::bindArray(*this, "lblMC3D", lblMC3D);
    kit::bindArray(*this, "lblCommStatus", lblCommStatus);

    const char* captions[] = {"&Sercos Diagnostics", "&Manufacturer Diagnostics", "&Interface Status",
                              "&Fault Modes",        "&Faults History",           "Dynamic &Braking"};
    for (int i = 0; i < 6; ++i) {
        const int index = tbpStatus->addPage(QString::fromLatin1(captions[i]));
        auto* body = kit::formControl<QWidget>(*this, kit::arrayName(QStringLiteral("tbpStatusPage"), i));
        auto* holder = new QVBoxLayout(tbpStatus->page(index));
        holder->setContentsMargins(6, 6, 6, 6);
        holder->addWidget(body);
    }
    setPageControl(tbpStatus);
    tbpStatus->TabPageActivate = [this](int& page, int& unused) { tbpStatus_TabPageActivate(page, unused); };
    tbpStatus->TabPageShown = [this](int page) { tbpStatus_TabPageShown(page); };
    lblDIPEAK->setVisible(false);
    for (const auto& table : st::diagnosticTables()) {
        auto* value = kit::formControl<QLabel>(*this, QString::fromLatin1(table.valueLabel));
        kit::fitTexts(*value, {QStringLiteral("Value:  0000000000000000"), QStringLiteral("Value:  Not Available"),
                               QStringLiteral("Value: not available")});
    }
    kit::fitTexts(*lblRelay, {QStringLiteral("Off"), QStringLiteral("OFF"), QStringLiteral("On")});

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optRelayMode.Click = [this](int i) { optRelayMode_Click(i); };
    optActFault.Click = [this](int i) { optActFault_Click(i); };
    optUVRecover.Click = [this](int i) { optUVRecover_Click(i); };
    optUVMODE.Click = [this](int i) { optUVMODE_Click(i); };
    optSTOPMODE.Click = [this](int i) { optSTOPMODE_Click(i); };
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtUpdate, &QPushButton::clicked, this, [this] { pbtUpdate_Click(); });
    connect(pbtClearFaults, &QPushButton::clicked, this, [this] { pbtClearFaults_Click(); });
    connect(pbtSave, &QPushButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtISTOPDefault, &QPushButton::clicked, this, [this] { pbtISTOPDefault_Click(); });
    connect(Controller_fault, &QPushButton::clicked, this, [this] { Controller_fault_Click(); });
    connect(refreshfaults, &QPushButton::clicked, this, [this] { refreshfaults_Click(); });
    connect(refreshtime, &QPushButton::clicked, this, [this] { refreshtime_Click(); });
    connect(resetfaults, &QPushButton::clicked, this, [this] { resetfaults_Click(); });
    txtUVTIME->installEventFilter(this);
    txtISTOP->installEventFilter(this);
}

bool frmSercosStatus::online() const { return ctx_.g.gCommMode == kOnLine; }

bool frmSercosStatus::suppressed() const {
    return mSettingControls != 0 || ctx_.g.gSuppressEvents != 0 || kit::eventsSuppressed();
}

void frmSercosStatus::Form_Load() {
    kit::SetFormFonts(*this);
    mActivated = 0;
    mClosing = 0;
    mSettingControls = 0;
    mPresetPage = -1;
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Status");
    ArrangeStatusTabs();
    fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
    ctx_.shell.setBusy(false);
}

void frmSercosStatus::presetPage(int page) { mPresetPage = page; }

void frmSercosStatus::ArrangeStatusTabs() {
    tbpStatus->setPageHidden(kPageBraking, true);
    tbpStatus->setPageHidden(kPageFaultModes, false);
    tbpStatus->setTabsPerRow(4);
}

void frmSercosStatus::Form_Activate() {
    if (mActivated) return;
    mActivated = 1;
    if (mPresetPage >= 0) tbpStatus->setActivePage(mPresetPage);
    mPresetPage = -1;
    int page = tbpStatus->activePage();
    int unused = 0;
    tbpStatus_TabPageActivate(page, unused);
    tbpStatus_TabPageShown(tbpStatus->activePage());
    // The loop's first cycle runs now, so the enable options show the drive's state as the
    // screen opens; the timer's cycles follow every interval.
    poll().pollOnce();
    startPolling();
}

void frmSercosStatus::pollPass() {
    if (mClosing || isClosing()) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    TD3Routines::ReadEnableState(*this);
}

// A state found by a poll is shown, never sent back.
void frmSercosStatus::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void frmSercosStatus::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

void frmSercosStatus::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    ctx_.shell.setBusy(true);
    mClosing = 1;
}

void frmSercosStatus::tbpStatus_TabPageActivate(int& page, int&) {
    ctx_.shell.setBusy(true);
    refreshPage(page);
    ctx_.shell.setBusy(false);
}

void frmSercosStatus::refreshPage(int page) {
    switch (page) {
    case 0:
    case 1:
    case 2: readDiagnostics(page); break;
    case kPageFaultModes: readFaultModes(); break;
    case kPageFaultsHistory: readFaultsHistory(); break;
    case kPageBraking: readBraking(); break;
    default: break;
    }
}

void frmSercosStatus::tbpStatus_TabPageShown(int page) {
    if (page != kPageFaultModes) return;
    if (ctx_.g.gFirmwareVersion >= 310) {
        fraUVMODE->setVisible(true);
        fraUVTIME->setVisible(true);
        enableUvTime();
    } else {
        fraUVMODE->setVisible(false);
        fraUVTIME->setVisible(false);
    }
    // Neither the active-fault mode nor the recovery mode is offered for this kind of drive.
    fra3DACTFAULT->setVisible(false);
    fraUVRECOVER->setEnabled(false);
    optUVRecover(0).setEnabled(false);
    optUVRecover(1).setEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Diagnostic pages

void frmSercosStatus::readDiagnostics(int page) {
    for (const auto& table : st::diagnosticTables()) {
        if (table.page != page) continue;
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
    kit::ControlArray<QLabel>& labels = *arrays.at(table.statusArray);
    for (int bit = 0; bit < 16; ++bit) {
        const auto& state = decoded.state[static_cast<std::size_t>(bit)];
        if (!state || !labels.contains(bit)) continue;
        labels(bit).setText(*state ? QStringLiteral("YES") : QStringLiteral("No"));
        kit::setBackColor(labels(bit), *state ? table.yesColor : st::kDiagWhite);
    }
}

// ---------------------------------------------------------------------------------------
// Page 3 and the hidden braking page

void frmSercosStatus::selectOption(kit::ControlArray<kit::OptionButton>& options, int index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
    if (options.contains(index)) options(index).setValue(true);
}

void frmSercosStatus::enableUvTime() {
    const bool delayed = optUVMODE(2).value();
    fraUVTIME->setEnabled(delayed);
    txtUVTIME->setEnabled(delayed);
}

void frmSercosStatus::readFaultModes() {
    if (!online()) return;
    std::string reply;
    if (readValue("RELAYMODE", reply)) {
        const double v = vbrt::Val(reply);
        selectOption(optRelayMode, v == 1 ? 1 : v == 2 ? 2 : 0);
    }
    if (const auto lamp = readValue("RELAY", reply) ? st::lampFor(reply) : std::nullopt) {
        lblRelay->setText(QLatin1String(lamp->caption()));
        kit::setBackColor(*lblRelay, lamp->backColor());
    }
    if (ctx_.g.gFirmwareVersion >= 310) {
        if (readValue("UVMODE", reply)) {
            const double v = vbrt::Val(reply);
            selectOption(optUVMODE, v == 2 ? 2 : v == 1 ? 1 : 0);
        }
        if (readValue("UVTIME", reply)) txtUVTIME->setText(ui(reply));
    }
}

void frmSercosStatus::readBraking() {
    if (!online()) return;
    std::string reply;
    if (readValue("STOPMODE", reply)) {
        const double v = vbrt::Val(reply);
        if (v == 0 || v == 1 || v == 2) selectOption(optSTOPMODE, static_cast<int>(v));
    }
    const bool peakRead = readValue("DIPEAK", reply);
    mDrivePeak = st::drivePeakFrom(peakRead, reply);
    lblDIPEAK->setText(ui(vbrt::Format(mDrivePeak, "")));
    if (readValue("IMAX", reply)) lblISTOPMax->setText(ui(st::ampsText(vbrt::Val(reply), mDrivePeak)));
    if (readValue("ISTOP", reply)) txtISTOP->setText(ui(st::ampsText(vbrt::Val(reply), mDrivePeak)));
}

void frmSercosStatus::readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options) {
    std::string reply;
    if (!readValue(variable, reply)) return;
    const double v = vbrt::Val(reply);
    if (v >= options.lbound() && v <= options.ubound() && v == static_cast<int>(v))
        selectOption(options, static_cast<int>(v));
}

void frmSercosStatus::optRelayMode_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand(st::settingCommand("RELAYMODE=", static_cast<int16_t>(index))) != 0) {
        readBack("RELAYMODE", optRelayMode);
        return;
    }
    std::string reply;
    if (const auto lamp = readValue("RELAY", reply) ? st::lampFor(reply) : std::nullopt) {
        lblRelay->setText(QLatin1String(lamp->caption()));
        kit::setBackColor(*lblRelay, lamp->backColor());
    }
}

void frmSercosStatus::optUVMODE_Click(int index) {
    if (mSettingControls) return;
    if (online() && sendCommand(st::settingCommand("UVMODE=", static_cast<int16_t>(index))) != 0)
        readBack("UVMODE", optUVMODE);
    enableUvTime();
}

void frmSercosStatus::optUVRecover_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand("UVRECOVER=" + vbrt::CStr(index)) != 0) selectOption(optUVRecover, 1 - index);
}

void frmSercosStatus::optActFault_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand("ACTFAULT=" + vbrt::CStr(index)) != 0) selectOption(optActFault, 1 - index);
}

void frmSercosStatus::optSTOPMODE_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand("STOPMODE=" + vbrt::CStr(index)) != 0) readBack("STOPMODE", optSTOPMODE);
}

bool frmSercosStatus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == txtISTOP || watched == txtUVTIME)) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = kEnter;
        if (code == 0) return kit::Screen::eventFilter(watched, event);
        if (watched == txtISTOP) txtISTOP_KeyPress(code);
        else txtUVTIME_KeyPress(code);
        return code == 0;
    }
    return kit::Screen::eventFilter(watched, event);
}

void frmSercosStatus::txtUVTIME_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*txtUVTIME, kit::kLightGrey);
        return;
    }
    int16_t err = 0;
    if (online()) {
        err = sendCommand("UVTIME=" + bytes(txtUVTIME->text()));
        std::string reply;
        if (err != 0 && readValue("UVTIME", reply)) {
            txtUVTIME->setText(ui(reply));
            err = 0;
        }
    }
    if (err == 0) kit::setForeColor(*txtUVTIME, kit::kBlack);
    keyAscii = 0;
}

void frmSercosStatus::txtISTOP_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*txtISTOP, kit::kLightGrey);
        return;
    }
    int16_t err = 0;
    if (online()) {
        const double amps = vbrt::Val(bytes(txtISTOP->text()));
        const double peak = mDrivePeak;
        const std::optional<int16_t> istop = st::istopFromAmps(amps, peak);
        if (istop) {
            err = sendCommand(st::istopCommand(*istop));
            if (err == 0) txtISTOP->setText(ui(st::ampsTextSingle(*istop, peak)));
        } else {
            dlg::messageBox("The braking current " + bytes(txtISTOP->text()) +
                                " A cannot be set with a drive peak current of " + vbrt::CStr(peak) + " A.",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, "ISTOP");
            err = 1;
        }
        std::string reply;
        if (err != 0 && readValue("ISTOP", reply)) {
            txtISTOP->setText(ui(st::ampsText(vbrt::Val(reply), peak)));
            err = 0;
        }
    }
    if (err == 0) kit::setForeColor(*txtISTOP, kit::kBlack);
    keyAscii = 0;
}

void frmSercosStatus::pbtISTOPDefault_Click() {
    txtISTOP->setText(ui(st::defaultIstopText(bytes(lblISTOPMax->text()))));
    int enter = kEnter;
    txtISTOP_KeyPress(enter);
}

// ---------------------------------------------------------------------------------------
// Page 4: the controller's fault history for the drive

VQHANDLE frmSercosStatus::controller() const {
    const VqApi& api = vqApi();
    return api.VQGetAxisController ? api.VQGetAxisController(ctx_.g.gCurrentDevice) : 0;
}

bool frmSercosStatus::controllerQuery(const std::string& command, int length, std::string& reply) {
    const VqApi& api = vqApi();
    if (!api.VQExecuteCmdResponse) return false;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    const VQApiErrorCode code = api.VQExecuteCmdResponse(controller(), command.c_str(), buffer.data(), length);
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
    if (!controllerQuery("?" + ctx_.g.gCurrentAxisName + ".dadd", 100, reply)) {
        time_fault->setText(QString::fromLatin1(kFaultsHistoryFailure));
        confault->setText(QString::fromLatin1(kControllerFaultFailure));
        time->setText(QString::fromLatin1(kRunTimeFailure));
        return;
    }
    mDriveAddress = reply;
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
    if (!controllerCommand("wival drive=" + mDriveAddress + " idn=p+241 value=3")) {
        time_fault->setText(QString::fromLatin1(kClearFailure));
        return;
    }
    // The drive needs a second for its clear procedure.
    const clock::Deadline second(std::chrono::milliseconds(1000));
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
// Enable panel and buttons

void frmSercosStatus::optEnable_Click(int index) {
    if (suppressed()) return;
    if (loops::AxisEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
        loops::SelectEnableOption(optEnable, index);
    }
    if (tbpStatus->activePage() == 0) refreshPage(0);
}

void frmSercosStatus::optSysEnable_Click(int index) {
    if (suppressed()) return;
    if (loops::SystemEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
        loops::SelectEnableOption(optSysEnable, index);
    }
    if (tbpStatus->activePage() == 0) refreshPage(0);
}

void frmSercosStatus::pbtStop_Click() {
    loops::StopClicked();
    refreshPage(tbpStatus->activePage());
}

void frmSercosStatus::pbtUpdate_Click() { refreshPage(tbpStatus->activePage()); }

void frmSercosStatus::pbtClearFaults_Click() {
    if (!online()) return;
    ctx_.shell.setBusy(true);
    int16_t err = 0;
    TD3Routines::ResetSercosFaults("CONFIG", err, kShowBox);
    refreshPage(tbpStatus->activePage());
    ctx_.shell.setBusy(false);
}

void frmSercosStatus::pbtSave_Click() { loops::SaveClicked(); }

void frmSercosStatus::pbtExit_Click() { unload(); }

} // namespace tunedeck::configurator::status
