/*
 * Shows lamps, status words, fault history and fault settings of a drive, with refreshPage
 * choosing the reader by page number for the update buttons, the terminal button and a fault
 * clear. The layout depends on globals such as drive family, amplifier type and controller type,
 * so once the drive has been identified anew the tabs and panels are arranged before the page is
 * read. The two list boxes also serve as storage: the status decoder is given the lines already
 * shown, and printing takes its text from the history list.
 */
#include "status/frmStatus.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/tabcontrol.h"
#include "kit/uiform.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "status/drive_status.h"
#include "status/fault_settings.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QLineEdit>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;
namespace dlg = ::tunedeck::dialogs;
using namespace steps;

frmStatus::frmStatus(ScreenContext& context, QWidget* parent) : StatusScreen(context, parent) {
    setupUi(this);
    attachShared({"&Drive Status", "&Fault Status", "Fault &Modes", "Dynamic &Braking"});
    kit::bindArray(*this, "pbtUpdate", pbtUpdate);

    for (QLabel* lamp : {lblActive, lblReady, lblDriveOK, lblRemote, lblDIPEN, lblSWEN})
        kit::fitTexts(*lamp, {QStringLiteral("Off"), QStringLiteral("OFF"), QStringLiteral("On")});
    kit::fitTexts(*lblTRun, {QStringLiteral("00:00 (hr:min)"), QStringLiteral("00000:00 (hr:min)")});
    kit::fitTexts(*lblErr, {QStringLiteral("0 No Error"), QStringLiteral("12 Over Current")});
    kit::fitTexts(*lblISTOPMax, {QStringLiteral("0000.00")});
    kit::fitTexts(*txtISTOP, {QStringLiteral("0000.00")});
    kit::fitTexts(*txtUVTIME, {QStringLiteral("3000")});

    // The init-capture i = i copies the index into the lambda, since a structured binding cannot
    // be captured by plain name before C++20. Each button hands over its own index, which
    // pbtUpdate_Click uses as the page number.
    for (const auto& [i, button] : pbtUpdate)
        connect(button, &QPushButton::clicked, this, [this, i = i] { pbtUpdate_Click(i); });
    connect(pbtTerm, &QPushButton::clicked, this, [this] { pbtTerm_Click(); });
    connect(pbtTESTLED, &QPushButton::clicked, this, [this] { pbtTESTLED_Click(); });
    connect(pbtClear, &QPushButton::clicked, this, [this] { pbtClear_Click(); });
    connect(pbtPrint, &QPushButton::clicked, this, [this] { pbtPrint_Click(); });
    connect(pbtPSetup, &QPushButton::clicked, this, [this] { pbtPSetup_Click(); });
}

// ---------------------------------------------------------------------------------------
// Frame

void frmStatus::loadBeforeSizing() {
    // The lists show columns: a fixed-pitch font keeps them under each other.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    lstStat->setFont(fixed);
    lstFltHist->setFont(fixed);
    // Room for 58 characters across and, below, 12 lines down. Both are measured in the font the
    // lists use, so a change of font has to be made in both places.
    lstStat->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(58, QLatin1Char('M'))));
    lstFltHist->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * 12);
}

void frmStatus::loadAfterArranging() {
    arrangeFamilySettings();
    showPanelsForDevice();
}

// Runs at load and again from pbtTerm_Click, because it depends on the controller type held in the
// globals. The panel and the button exclude each other, so one of them is offered for any type.
void frmStatus::showPanelsForDevice() {
    fra3DSysEnable->setVisible(ctx_.g.gControllerType == kSercosDrive);
    pbtTerm->setVisible(ctx_.g.gControllerType != kSercosDrive);
}

void frmStatus::ArrangeStatusTabs() {
    const auto& g = ctx_.g;
    // Family 1 is tested first and so wins over the amplifier type. It leaves just the fault modes
    // tab; otherwise an amplifier of type 1 loses braking and has three tabs, and other types have
    // four. Tabs per row matches that number, which keeps them in one row.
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

void frmStatus::pollPage() {
    if (tbpStatus->activePage() != kPageFaultModes) return;
    std::string reply;
    // A failed read or a reply that lampFor does not recognise gives no lamp, and the label keeps
    // its last state.
    const auto lamp = readValue("RELAY", reply) ? st::lampFor(reply) : std::nullopt;
    // Rewritten only when it changes, so an unchanged state costs no repaint.
    if (lamp && lblRelay->text() != QLatin1String(lamp->caption())) showLamp(*lblRelay, *lamp);
}

void frmStatus::refreshPage(int page) {
    switch (page) {
    case kPageDriveStatus: refreshDriveStatus(); break;
    case kPageFaultStatus: refreshFaultHistory(); break;
    case kPageFaultModes: readFaultModes(false, true); break;
    case kPageBraking: readBraking(); break;
    default: break;
    }
}

void frmStatus::tbpStatus_TabPageShown(int page) {
    if (page == kPageFaultModes) showUnderVoltageSettings(ctx_.g.gDriveFamily != 1);
}

void frmStatus::arrangeFamilySettings() {
    const bool familyOne = ctx_.g.gDriveFamily == 1;
    optRelayMode(2).setEnabled(!familyOne);
    fra3DACTFAULT->setVisible(!familyOne);
    fraUVRECOVER->setVisible(!familyOne);
    fraUVMODE->setVisible(!familyOne);
}

void frmStatus::pbtTESTLED_Click() {
    if (online()) sendCommand("TESTLED");
}

void frmStatus::pbtUpdate_Click(int index) { refreshPage(index); }

void frmStatus::pbtTerm_Click() {
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // Identification comes first because the tabs and panels are arranged from the globals
        // that describe the drive. The active page is asked for after the rearranging, as hiding
        // tabs may have moved it, and is then read and adjusted.
        TD3Routines::IdentifyDrive();
        ArrangeStatusTabs();
        showPanelsForDevice();
        const int page = tbpStatus->activePage();
        refreshPage(page);
        tbpStatus_TabPageShown(page);
        ctx_.shell.setCaption(*this, " Status");
        ctx_.shell.setBusy(false);
    });
}

// ---------------------------------------------------------------------------------------
// Page 0: lamps and status words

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
    // Both loops below index this array, so kLampVariables and the default lamps must keep the
    // same order and have no more than six entries, or the index runs past its end. A lamp whose
    // value cannot be read or recognised stays as it was.
    QLabel* lamps[6] = {lblActive, lblReady, lblDriveOK, lblRemote, lblDIPEN, lblSWEN};
    std::string status, status2;
    if (online()) {
        for (std::size_t i = 0; i < st::kLampVariables.size(); ++i) {
            std::string reply;
            if (readValue(st::kLampVariables[i], reply))
                if (const auto lamp = st::lampFor(reply)) showLamp(*lamps[i], *lamp);
        }
        readValue("STATUS", status);
        if (g.gAmplifierType != 1) readValue("STATUS2", status2);
    } else {
        const st::DefaultStatus def = st::offlineStatus(g.gAxisEnable);
        status = def.status;
        status2 = def.status2;
        for (std::size_t i = 0; i < def.lamps.size(); ++i) showLamp(*lamps[i], def.lamps[i]);
    }
    // statusLines() has to be read before setList clears the list, so that the decoder can work
    // from the lines still on screen.
    const st::StatusDecode decoded =
        st::decodeDriveStatus(g.gCommMode, g.gAmplifierType, status, status2, statusLines());
    setList(*lstStat, decoded.lines);
    // The decoder gives a count: at 2 the input is flushed and the beep sounds twice, at 0 neither
    // happens.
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
    // A line gone is said once, not once per exchange of the listing.
    CommLibrary::LineRun run;
    std::string reply;
    lblTRun->setText(readValue("TRUN", reply) ? ui(reply) : QStringLiteral("00:00 (hr:min)"));
    reply.clear();
    lblErr->setText(readValue("ERR", reply) ? ui(reply) : QStringLiteral("<None>"));

    const std::string command = "FLTHIST" + g.gCr;
    int16_t err = 0;
    TD3Routines::SerialPutStringWait(command, 1, err, kShowBox);
    // The echo of the command is taken off the line first, or it could be counted as the first
    // fault. A missing echo does not stop the listing, and after a failed send none is awaited.
    if (err == 0) {
        std::string echo;
        int16_t echoErr = 0;
        CommLibrary::GetSerialEcho(command, echo, 4, echoErr, kNoBox);
    }
    // One reading of the clock serves both texts, so date and time agree even across midnight.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<std::string> lines = st::faultHistoryHead(now.toString(QStringLiteral("MM-dd-yyyy")).toStdString(),
                                                          now.toString(QStringLiteral("HH:mm:ss")).toStdString());
    setList(*lstFltHist, lines);
    // The reader leaves the result alone where it reads nothing (an axis that is no serial
    // drive): the loop then ends at once.
    constexpr int16_t kNotRead = -1;
    // lineErr is set to kNotRead on each pass, not once before the loop. Otherwise a reader that
    // leaves it alone would keep the 0 of the line before, and the loop would not end. With three
    // faults, n numbers them 1, 2 and 3, and the fourth read ends the loop with a non-zero result.
    // Lines already added stay in the list.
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
    // The history is read again if the command returned 0; after a failure the old one stays on
    // screen.
    if (sendCommand("FLTCLR") == 0) refreshPage(kPageFaultStatus);
}

void frmStatus::pbtPrint_Click() {
    const dlg::Result answer = dlg::messageBox("Are you ready to Print the Fault History buffer?",
                                               dlg::Buttons::OKCancel, dlg::Icon::Question, "Fault History Print");
    if (answer != dlg::Result::OK) return;
    // Three blank lines make a top margin and five spaces a left one. What is printed is the list
    // as shown, heading included, and the drive is not asked again.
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
    // Nothing is taken back from the request here, so the choices made in the dialog are not
    // passed on to pbtPrint_Click by this form.
    dlg::printDialog(request);
}

// ---------------------------------------------------------------------------------------
// Pages 2 and 3: this drive's form of the fault-response commands ("ACTFAULT 1")

std::string frmStatus::settingText(const char* variable, int index) const {
    return st::settingCommand(variable, static_cast<int16_t>(index));
}

// The braking current is taken against the peak current the braking page read.
double frmStatus::istopPeak() const { return vbrt::Val(bytes(lblDIPEAK->text())); }

} // namespace tunedeck::configurator::status
