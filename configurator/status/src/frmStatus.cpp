#include "status/frmStatus.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/vqapi.h"
#include "loopkit/loop_commands.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "status/fault_settings.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;
namespace dlg = ::tunedeck::dialogs;

namespace {

constexpr int16_t kNoBox = 0;
constexpr int16_t kShowBox = 1;
constexpr int kEnter = 13;

QString ui(const std::string& text) { return QString::fromStdString(vbrt::Cp1252ToUtf8(text)); }
std::string bytes(const QString& text) { return vbrt::Utf8ToCp1252(text.toStdString()); }

// One read without a box: true and the reply when the drive answered.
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

} // namespace

frmStatus::frmStatus(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optRelayMode", optRelayMode);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "optUVRecover", optUVRecover);
    kit::bindArray(*this, "optUVMODE", optUVMODE);
    kit::bindArray(*this, "optSTOPMODE", optSTOPMODE);
    kit::bindArray(*this, "pbtUpdate", pbtUpdate);

    // The page bodies of the form go into the tab control's pages.
    const char* captions[] = {"&Drive Status", "&Fault Status", "Fault &Modes", "Dynamic &Braking"};
    for (int i = 0; i < 4; ++i) {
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
    for (QLabel* lamp : {lblActive, lblReady, lblDriveOK, lblRemote, lblDIPEN, lblSWEN, lblRelay})
        kit::fitTexts(*lamp, {QStringLiteral("Off"), QStringLiteral("OFF"), QStringLiteral("On")});
    kit::fitTexts(*lblTRun, {QStringLiteral("00:00 (hr:min)"), QStringLiteral("00000:00 (hr:min)")});
    kit::fitTexts(*lblErr, {QStringLiteral("0 No Error"), QStringLiteral("12 Over Current")});
    kit::fitTexts(*lblISTOPMax, {QStringLiteral("0000.00")});
    kit::fitTexts(*txtISTOP, {QStringLiteral("0000.00")});
    kit::fitTexts(*txtUVTIME, {QStringLiteral("3000")});

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optRelayMode.Click = [this](int i) { optRelayMode_Click(i); };
    optActFault.Click = [this](int i) { optActFault_Click(i); };
    optUVRecover.Click = [this](int i) { optUVRecover_Click(i); };
    optUVMODE.Click = [this](int i) { optUVMODE_Click(i); };
    optSTOPMODE.Click = [this](int i) { optSTOPMODE_Click(i); };
    for (const auto& [i, button] : pbtUpdate)
        connect(button, &QPushButton::clicked, this, [this, i = i] { pbtUpdate_Click(i); });
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QPushButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtTerm, &QPushButton::clicked, this, [this] { pbtTerm_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtTESTLED, &QPushButton::clicked, this, [this] { pbtTESTLED_Click(); });
    connect(pbtClear, &QPushButton::clicked, this, [this] { pbtClear_Click(); });
    connect(pbtPrint, &QPushButton::clicked, this, [this] { pbtPrint_Click(); });
    connect(pbtPSetup, &QPushButton::clicked, this, [this] { pbtPSetup_Click(); });
    connect(pbtISTOPDefault, &QPushButton::clicked, this, [this] { pbtISTOPDefault_Click(); });
    txtISTOP->installEventFilter(this);
    txtUVTIME->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------
// Frame

bool frmStatus::online() const { return ctx_.g.gCommMode == kOnLine; }

bool frmStatus::suppressed() const { return mSettingControls != 0 || ctx_.g.gSuppressEvents != 0 || kit::eventsSuppressed(); }

void frmStatus::Form_Load() {
    mActivated = 0;
    mClosing = 0;
    mSettingControls = 0;
    mPresetPage = -1;
    kit::SetFormFonts(*this);
    // The lists show columns: a fixed-pitch font keeps them under each other.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    lstStat->setFont(fixed);
    lstFltHist->setFont(fixed);
    lstStat->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(58, QLatin1Char('M'))));
    lstFltHist->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * 12);
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Status");
    ArrangeStatusTabs();
    arrangeFamilySettings();
    showPanelsForDevice();
    ctx_.shell.setBusy(false);
}

void frmStatus::presetPage(int page) {
    // Kept for the activation, which refreshes the current page once; a preset that the
    // arrangement hides leaves the first visible page current.
    mPresetPage = page;
}

void frmStatus::showPanelsForDevice() {
    fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
    pbtTerm->setVisible(ctx_.g.gControllerType != kSercosDrive);
}

void frmStatus::ArrangeStatusTabs() {
    const auto& g = ctx_.g;
    if (g.gDriveFamily == 1) {
        tbpStatus->setPageHidden(kPageFaultModes, false);
        tbpStatus->setPageHidden(kPageDriveStatus, true);
        tbpStatus->setPageHidden(kPageFaultStatus, true);
        tbpStatus->setPageHidden(kPageBraking, true);
        tbpStatus->setTabsPerRow(1);
        tbpStatus->setTabStop(false);
    } else if (g.gAmplifierType == 1) {
        tbpStatus->setPageHidden(kPageDriveStatus, false);
        tbpStatus->setPageHidden(kPageFaultStatus, false);
        tbpStatus->setPageHidden(kPageBraking, true);
        tbpStatus->setTabsPerRow(3);
    } else {
        tbpStatus->setPageHidden(kPageDriveStatus, false);
        tbpStatus->setPageHidden(kPageFaultStatus, false);
        tbpStatus->setPageHidden(kPageBraking, false);
        tbpStatus->setTabsPerRow(4);
    }
}

void frmStatus::Form_Activate() {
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

void frmStatus::pollPass() {
    if (mClosing || isClosing()) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    TD3Routines::ReadEnableState(*this);
    if (tbpStatus->activePage() == kPageFaultModes) {
        std::string reply;
        const auto lamp = readValue("RELAY", reply) ? st::lampFor(reply) : std::nullopt;
        // Rewritten only when it changes, so an unchanged state costs no repaint.
        if (lamp && lblRelay->text() != QLatin1String(lamp->caption())) setLamp(*lblRelay, *lamp);
    }
}

// A state found by a poll is shown, never sent back.
void frmStatus::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void frmStatus::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

void frmStatus::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    ctx_.shell.setBusy(true);
    mClosing = 1;
}

void frmStatus::tbpStatus_TabPageActivate(int& page, int&) {
    ctx_.shell.setBusy(true);
    refreshPage(page);
    ctx_.shell.setBusy(false);
}

void frmStatus::refreshPage(int page) {
    switch (page) {
    case kPageDriveStatus: refreshDriveStatus(); break;
    case kPageFaultStatus: refreshFaultHistory(); break;
    case kPageFaultModes: refreshFaultModes(); break;
    case kPageBraking: refreshBraking(); break;
    default: break;
    }
}

void frmStatus::tbpStatus_TabPageShown(int page) {
    if (page != kPageFaultModes) return;
    const auto& g = ctx_.g;
    if (g.gFirmwareVersion >= 310) {
        fraUVMODE->setVisible(g.gDriveFamily != 1);
        fraUVTIME->setVisible(true);
        enableUvTime();
    } else {
        fraUVMODE->setVisible(false);
        fraUVTIME->setVisible(false);
    }
}

void frmStatus::arrangeFamilySettings() {
    const bool familyOne = ctx_.g.gDriveFamily == 1;
    optRelayMode(2).setEnabled(!familyOne);
    fra3DACTFAULT->setVisible(!familyOne);
    fraUVRECOVER->setVisible(!familyOne);
    fraUVMODE->setVisible(!familyOne);
}

void frmStatus::optEnable_Click(int index) {
    if (suppressed()) return;
    if (loops::AxisEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::SelectEnableOption(optEnable, index);
    }
    if (tbpStatus->activePage() == kPageDriveStatus) refreshPage(kPageDriveStatus);
}

void frmStatus::optSysEnable_Click(int index) {
    if (suppressed()) return;
    if (loops::SystemEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::SelectEnableOption(optSysEnable, index);
    }
    if (tbpStatus->activePage() == kPageDriveStatus) refreshPage(kPageDriveStatus);
}

void frmStatus::pbtStop_Click() {
    loops::StopClicked();
    refreshPage(tbpStatus->activePage());
}

void frmStatus::pbtSave_Click() { loops::SaveClicked(); }

void frmStatus::pbtTESTLED_Click() {
    if (online()) sendCommand("TESTLED");
}

void frmStatus::pbtUpdate_Click(int index) { refreshPage(index); }

void frmStatus::pbtTerm_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal);
    ctx_.shell.setBusy(true);
    TD3Routines::IdentifyDrive();
    ArrangeStatusTabs();
    showPanelsForDevice();
    const int page = tbpStatus->activePage();
    refreshPage(page);
    tbpStatus_TabPageShown(page);
    ctx_.shell.setCaption(*this, " Status");
    ctx_.shell.setBusy(false);
}

void frmStatus::pbtExit_Click() { unload(); }

// ---------------------------------------------------------------------------------------
// Page 0: lamps and status words

void frmStatus::setLamp(QLabel& lamp, const st::Lamp& state) {
    lamp.setText(QLatin1String(state.caption()));
    kit::setBackColor(lamp, state.backColor());
}

void frmStatus::setList(kit::ListBox& list, const std::vector<std::string>& lines) {
    list.clearList();
    for (const auto& line : lines) list.addItem(ui(line));
}

std::vector<std::string> frmStatus::statusLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < lstStat->count(); ++i) lines.push_back(bytes(lstStat->item(i)->text()));
    return lines;
}

std::vector<std::string> frmStatus::faultHistoryLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < lstFltHist->count(); ++i) lines.push_back(bytes(lstFltHist->item(i)->text()));
    return lines;
}

void frmStatus::refreshDriveStatus() {
    auto& g = ctx_.g;
    QLabel* lamps[6] = {lblActive, lblReady, lblDriveOK, lblRemote, lblDIPEN, lblSWEN};
    std::string status, status2;
    if (online()) {
        for (std::size_t i = 0; i < st::kLampVariables.size(); ++i) {
            std::string reply;
            if (readValue(st::kLampVariables[i], reply))
                if (const auto lamp = st::lampFor(reply)) setLamp(*lamps[i], *lamp);
        }
        readValue("STATUS", status);
        if (g.gAmplifierType != 1) readValue("STATUS2", status2);
    } else {
        const st::DefaultStatus def = st::offlineStatus(g.gAxisEnable);
        status = def.status;
        status2 = def.status2;
        for (std::size_t i = 0; i < def.lamps.size(); ++i) setLamp(*lamps[i], def.lamps[i]);
    }
    const st::StatusDecode decoded =
        st::decodeDriveStatus(g.gCommMode, g.gAmplifierType, status, status2, statusLines());
    setList(*lstStat, decoded.lines);
    for (int i = 0; i < decoded.flushAndBeep; ++i) {
        CommLibrary::FlushSerialInput();
        dlg::beep();
    }
}

// ---------------------------------------------------------------------------------------
// Page 1: fault history

void frmStatus::refreshFaultHistory() {
    auto& g = ctx_.g;
    if (!online()) {
        setList(*lstFltHist, st::offlineFaultHistory(g.gCommMode));
        return;
    }
    std::string reply;
    lblTRun->setText(readValue("TRUN", reply) ? ui(reply) : QStringLiteral("00:00 (hr:min)"));
    reply.clear();
    lblErr->setText(readValue("ERR", reply) ? ui(reply) : QStringLiteral("<None>"));

    const std::string command = "FLTHIST" + g.gCr;
    int16_t err = 0;
    TD3Routines::SerialPutStringWait(command, 1, err, kShowBox);
    if (err == 0) {
        std::string echo;
        int16_t echoErr = 0;
        CommLibrary::GetSerialEcho(command, echo, 4, echoErr, kNoBox);
    }
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<std::string> lines = st::faultHistoryHead(now.toString(QStringLiteral("MM-dd-yyyy")).toStdString(),
                                                          now.toString(QStringLiteral("HH:mm:ss")).toStdString());
    setList(*lstFltHist, lines);
    // The reader leaves the result alone where it reads nothing (an axis that is no serial
    // drive): the loop then ends at once.
    constexpr int16_t kNotRead = -1;
    for (long n = 1;; ++n) {
        std::string line;
        int16_t lineErr = kNotRead;
        CommLibrary::SerialLineInput(line, 2, lineErr, kShowBox);
        if (lineErr != 0) break;
        lstFltHist->addItem(ui(st::numberedFaultLine(n, line, g.gAmplifierType)));
    }
}

void frmStatus::pbtClear_Click() {
    const dlg::Result answer = dlg::messageBox("Are you sure you want to clear the Fault History Buffer?",
                                               dlg::Buttons::OKCancel, dlg::Icon::Exclamation, "Fault History");
    if (answer != dlg::Result::OK || !online()) return;
    if (sendCommand("FLTCLR") == 0) refreshPage(kPageFaultStatus);
}

void frmStatus::pbtPrint_Click() {
    const dlg::Result answer = dlg::messageBox("Are you ready to Print the Fault History buffer?",
                                               dlg::Buttons::OKCancel, dlg::Icon::Question, "Fault History Print");
    if (answer != dlg::Result::OK) return;
    std::vector<std::string> printed = {"", "", ""};
    for (const auto& line : faultHistoryLines()) printed.push_back("     " + line);
    const bool ok = ctx_.shell.printLines(printed);
    ctx_.shell.setBusy(false);
    // The printer may be missing or fail: the user is told rather than left waiting for paper.
    if (!ok)
        dlg::messageBox("The Fault History could not be printed.", dlg::Buttons::OK, dlg::Icon::Exclamation,
                        "Fault History Print");
}

void frmStatus::pbtPSetup_Click() {
    dlg::PrintDialogRequest request;
    request.kind = dlg::PrintDialogKind::PrintSetup;
    dlg::printDialog(request);
}

// ---------------------------------------------------------------------------------------
// Pages 2 and 3: fault-response settings

void frmStatus::selectOption(kit::ControlArray<kit::OptionButton>& options, int index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    if (options.contains(index)) options(index).setValue(true);
}

void frmStatus::enableUvTime() {
    const bool delayed = optUVMODE(2).value();
    fraUVTIME->setEnabled(delayed);
    txtUVTIME->setEnabled(delayed);
}

void frmStatus::refreshFaultModes() {
    if (!online()) return;
    std::string reply;
    if (readValue("RELAYMODE", reply)) {
        const double v = vbrt::Val(reply);
        if (v == 0 || v == 1 || v == 2) selectOption(optRelayMode, static_cast<int>(v));
    }
    if (readValue("RELAY", reply))
        if (const auto lamp = st::lampFor(reply)) setLamp(*lblRelay, *lamp);
    if (readValue("ACTFAULT", reply)) selectOption(optActFault, vbrt::Val(reply) == 1 ? 1 : 0);
    if (readValue("UVRECOVER", reply)) selectOption(optUVRecover, vbrt::Val(reply) == 1 ? 1 : 0);
    if (ctx_.g.gFirmwareVersion >= 310) {
        if (readValue("UVMODE", reply)) {
            const double v = vbrt::Val(reply);
            selectOption(optUVMODE, v == 2 ? 2 : v == 1 ? 1 : 0);
        }
        if (readValue("UVTIME", reply)) txtUVTIME->setText(ui(reply));
    }
}

void frmStatus::refreshBraking() {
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

void frmStatus::sendSetting(const char* prefix, const char* variable, kit::ControlArray<kit::OptionButton>& options,
                            int index, Restore restore) {
    if (sendCommand(st::settingCommand(prefix, static_cast<int16_t>(index))) == 0) return;
    if (restore == Restore::Other) {
        selectOption(options, 1 - index);
        return;
    }
    std::string reply;
    if (readValue(variable, reply)) {
        const double v = vbrt::Val(reply);
        // A value without a button of its own leaves the selection as the click left it.
        if (v >= options.lbound() && v <= options.ubound() && v == static_cast<int>(v))
            selectOption(options, static_cast<int>(v));
    }
}

void frmStatus::optRelayMode_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand(st::settingCommand("RELAYMODE=", static_cast<int16_t>(index))) != 0) {
        std::string reply;
        if (readValue("RELAYMODE", reply)) {
            const double v = vbrt::Val(reply);
            if (v == 0 || v == 1 || v == 2) selectOption(optRelayMode, static_cast<int>(v));
        }
        return;
    }
    std::string reply;
    if (readValue("RELAY", reply))
        if (const auto lamp = st::lampFor(reply)) setLamp(*lblRelay, *lamp);
}

void frmStatus::optActFault_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting("ACTFAULT", "ACTFAULT", optActFault, index, Restore::Other);
}

void frmStatus::optUVRecover_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting("UVRECOVER", "UVRECOVER", optUVRecover, index, Restore::Other);
}

void frmStatus::optUVMODE_Click(int index) {
    if (mSettingControls) return;
    if (online()) sendSetting("UVMODE=", "UVMODE", optUVMODE, index, Restore::ReadBack);
    enableUvTime();
}

void frmStatus::optSTOPMODE_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting("STOPMODE", "STOPMODE", optSTOPMODE, index, Restore::ReadBack);
}

bool frmStatus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == txtISTOP || watched == txtUVTIME)) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = kEnter;
        if (code == 0) return kit::Screen::eventFilter(watched, event);  // arrows, shifts
        if (watched == txtISTOP) txtISTOP_KeyPress(code);
        else txtUVTIME_KeyPress(code);
        return code == 0;  // the handler swallowed the key
    }
    return kit::Screen::eventFilter(watched, event);
}

void frmStatus::txtUVTIME_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*txtUVTIME, kit::kLightGrey);
        return;
    }
    int16_t err = 0;
    if (online()) {
        err = sendCommand("UVTIME=" + bytes(txtUVTIME->text()));
        if (err != 0) {
            std::string reply;
            if (readValue("UVTIME", reply)) {
                txtUVTIME->setText(ui(reply));
                err = 0;
            }
        }
    }
    if (err == 0) kit::setForeColor(*txtUVTIME, kit::kBlack);
    keyAscii = 0;
}

void frmStatus::txtISTOP_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*txtISTOP, kit::kLightGrey);
        return;
    }
    int16_t err = 0;
    if (online()) {
        const double amps = vbrt::Val(bytes(txtISTOP->text()));
        const double peak = vbrt::Val(bytes(lblDIPEAK->text()));
        const std::optional<int16_t> istop = st::istopFromAmps(amps, peak);
        if (istop) {
            err = sendCommand(st::istopCommand(*istop));
            if (err == 0) txtISTOP->setText(ui(st::ampsTextSingle(*istop, peak)));
        } else {
            // A current that cannot be expressed as ISTOP is not sent at all.
            dlg::messageBox("The braking current " + bytes(txtISTOP->text()) +
                                " A cannot be set with a drive peak current of " + vbrt::CStr(peak) + " A.",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, "ISTOP");
            err = 1;
        }
        if (err != 0) {
            std::string reply;
            if (readValue("ISTOP", reply)) {
                txtISTOP->setText(ui(st::ampsText(vbrt::Val(reply), peak)));
                err = 0;
            }
        }
    }
    if (err == 0) kit::setForeColor(*txtISTOP, kit::kBlack);
    keyAscii = 0;
}

void frmStatus::pbtISTOPDefault_Click() {
    txtISTOP->setText(ui(st::defaultIstopText(bytes(lblISTOPMax->text()))));
    int enter = kEnter;
    txtISTOP_KeyPress(enter);
}

} // namespace tunedeck::configurator::status
