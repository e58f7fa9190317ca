/*
 * Runs a status screen with two tab pages, Error History and Fault Modes, reading drive variables
 * into its controls and sending a command when the user changes one. refreshPage fills a page on
 * tab activation, on Update and after a stop; on a tab change tbpStatus_TabPageShown then sets
 * what is visible and enabled. Form_Load resets the state flags and has to run before
 * Form_Activate, which does the first refresh and starts the polling. While the program selects an
 * option itself, mSettingControls is nonzero and the option handlers return at once, so showing a
 * value does not send it back.
 */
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

namespace {

constexpr int16_t kNoBox = 0;
constexpr int16_t kShowBox = 1;
constexpr int kEnter = 13;

// Text on the drive side is Windows-1252 and Qt's is Unicode, so it passes through ui on the way
// in and bytes on the way out. Without the conversion a character above 127, such as the single
// byte B5 for the micro sign, would not be valid UTF-8.
QString ui(const std::string& text) { return QString::fromStdString(vbrt::Cp1252ToUtf8(text)); }
std::string bytes(const QString& text) { return vbrt::Utf8ToCp1252(text.toStdString()); }

// Reports failure through the return value alone and asks for no error box, so a page refresh is
// not interrupted by one message per variable. Callers use reply after a true result only.
bool readValue(const char* name, std::string& reply) {
    int16_t err = 0;
    std::string n = name;
    CommLibrary::GetValue(n, reply, err, kNoBox);
    return err == 0;
}

// Returns 0 when the command was accepted. The click handlers take another value as the sign to
// put their control back to what the drive holds.
int16_t sendCommand(std::string command) {
    int16_t err = 0;
    CommLibrary::SendCommand(command, err, kShowBox);
    return err;
}

} // namespace

// Builds the form, then binds controls to members by name, so setupUi and the restored array names
// have to come before the bindArray calls and the page lookups.
frmVLSCSercosStatus::frmVLSCSercosStatus(ScreenContext& context, QWidget* parent)
    : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optRelayMode", optRelayMode);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "optUVRecover", optUVRecover);
    kit::bindArray(*this, "optUVMODE", optUVMODE);
    const char* captions[] = {"Error History", "&Fault Modes"};
    for (int i = 0; i < 2; ++i) {
        const int index = tbpStatus->addPage(QString::fromLatin1(captions[i]));
        // The array index i names the page body, while index is whatever addPage returned. Adding
        // the body to the layout makes the tab page its parent, so it shows and hides with that
        // page.
        auto* body = kit::formControl<QWidget>(*this, kit::arrayName(QStringLiteral("tbpStatusPage"), i));
        auto* holder = new QVBoxLayout(tbpStatus->page(index));
        holder->setContentsMargins(6, 6, 6, 6);
        holder->addWidget(body);
    }
    setPageControl(tbpStatus);
    // The tab callbacks are set after the pages have been added, so building the pages cannot
    // start a refresh.
    tbpStatus->TabPageActivate = [this](int& page, int& unused) { tbpStatus_TabPageActivate(page, unused); };
    tbpStatus->TabPageShown = [this](int page) { tbpStatus_TabPageShown(page); };
    // Invisible from design, with no click handling of its own.
    fra3DSysEnable->setVisible(false);
    kit::fitTexts(*lblRelay, {QStringLiteral("Off"), QStringLiteral("OFF"), QStringLiteral("On")});

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optRelayMode.Click = [this](int i) { optRelayMode_Click(i); };
    optActFault.Click = [this](int i) { optActFault_Click(i); };
    optUVRecover.Click = [this](int i) { optUVRecover_Click(i); };
    optUVMODE.Click = [this](int i) { optUVMODE_Click(i); };
    connect(pbtStop, &QPushButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtUpdate, &QPushButton::clicked, this, [this] { pbtUpdate_Click(); });
    connect(pbtClearFaults, &QPushButton::clicked, this, [this] { pbtClearFaults_Click(); });
    connect(pbtSave, &QPushButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    // Routes the key presses of the time box through eventFilter, which tells Enter from ordinary
    // typing.
    txtUVTIME->installEventFilter(this);
}

bool frmVLSCSercosStatus::online() const { return ctx_.g.gCommMode == kOnLine; }

// Clearing mActivated lets the next Form_Activate do its work again. A page chosen with presetPage
// before this point is lost, because mPresetPage goes back to -1 here.
void frmVLSCSercosStatus::Form_Load() {
    kit::SetFormFonts(*this);
    txtErrorHistory->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mActivated = 0;
    mClosing = 0;
    mSettingControls = 0;
    mPresetPage = -1;
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Status");
    ArrangeStatusTabs();
    ctx_.shell.setBusy(false);
}

// Takes effect at the next first activation, which uses the page once and then resets it to -1. A
// negative page means no preset.
void frmVLSCSercosStatus::presetPage(int page) { mPresetPage = page; }

void frmVLSCSercosStatus::ArrangeStatusTabs() {
    tbpStatus->setPageHidden(kPageErrorHistory, false);
    tbpStatus->setTabsPerRow(2);
}

// Acts on the first activation after a load and ignores later ones, so returning to the window
// neither jumps back to the preset page nor starts polling twice.
void frmVLSCSercosStatus::Form_Activate() {
    if (mActivated) return;
    mActivated = 1;
    if (mPresetPage >= 0) tbpStatus->setActivePage(mPresetPage);
    mPresetPage = -1;
    int page = tbpStatus->activePage();
    int unused = 0;
    // The refresh comes before tbpStatus_TabPageShown, since that step reads the UVMODE option
    // which the refresh has just selected.
    tbpStatus_TabPageActivate(page, unused);
    tbpStatus_TabPageShown(tbpStatus->activePage());
    // The loop's first cycle runs now, so the enable options show the drive's state as the
    // screen opens; the timer's cycles follow every interval.
    poll().pollOnce();
    startPolling();
}

// One polling cycle. It does nothing once closing has begun; offline it shows the enable state
// held in the globals, online it has ReadEnableState fetch the state for this screen.
void frmVLSCSercosStatus::pollPass() {
    if (mClosing || isClosing()) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    TD3Routines::ReadEnableState(*this);
}

// Selects under the guard, so optEnable_Click returns before it could pass a state that was merely
// read to AxisEnableClicked as if the user had clicked it.
void frmVLSCSercosStatus::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void frmVLSCSercosStatus::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

// Leaves cancel alone, so this handler does not hold up the close. Setting mClosing turns a
// polling cycle that still arrives into a no-op.
void frmVLSCSercosStatus::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    ctx_.shell.setBusy(true);
    mClosing = 1;
}

// The early returns of refreshPage come back here, so the busy state is switched off again on
// those paths too.
void frmVLSCSercosStatus::tbpStatus_TabPageActivate(int& page, int&) {
    ctx_.shell.setBusy(true);
    refreshPage(page);
    ctx_.shell.setBusy(false);
}

// Reads the given page afresh. A variable that cannot be read leaves its control as it was;
// offline, the history page shows a notice and the fault page is not touched.
void frmVLSCSercosStatus::refreshPage(int page) {
    if (page == kPageErrorHistory) {
        if (!online()) {
            txtErrorHistory->setPlainText(QStringLiteral("Error History is not available in Offline mode"));
            return;
        }
        std::string reply;
        int16_t err = 0;
        TD3Routines::GetControllerText("?ErrorHistory", reply, err, kShowBox);
        // The reply is cut at its first NUL, so leftover characters behind the text are not shown.
        // After an error the previous history stays in the box.
        if (err == 0) txtErrorHistory->setPlainText(ui(vbrt::TrimAtNul(reply)));
        return;
    }
    if (page != kPageFaultModes || !online()) return;
    std::string reply;
    if (readValue("RELAYMODE", reply)) {
        const double v = vbrt::Val(reply);
        // 1 and 2 select their own option and any other value selects option 0, so a selection is
        // made for whatever the drive answers.
        selectOption(optRelayMode, v == 1 ? 1 : v == 2 ? 2 : 0);
    }
    // readValue fills reply before lampFor looks at it. When the read fails or lampFor gives no
    // lamp, caption and colour stay as they are.
    if (const auto lamp = readValue("RELAY", reply) ? st::lampFor(reply) : std::nullopt) {
        lblRelay->setText(QLatin1String(lamp->caption()));
        kit::setBackColor(*lblRelay, lamp->backColor());
    }
    // UVMODE and UVTIME are read from firmware 310 upward. tbpStatus_TabPageShown hides their
    // frames by the same limit, so the two tests have to change together.
    if (ctx_.g.gFirmwareVersion >= 310) {
        if (readValue("UVMODE", reply)) {
            const double v = vbrt::Val(reply);
            selectOption(optUVMODE, v == 2 ? 2 : v == 1 ? 1 : 0);
        }
        if (readValue("UVTIME", reply)) txtUVTIME->setText(ui(reply));
    }
}

// Concerns the Fault Modes page alone. ACTFAULT is hidden and UVRECOVER stays visible but
// disabled, whatever the firmware.
void frmVLSCSercosStatus::tbpStatus_TabPageShown(int page) {
    if (page != kPageFaultModes) return;
    if (ctx_.g.gFirmwareVersion >= 310) {
        fraUVMODE->setVisible(true);
        fraUVTIME->setVisible(true);
        enableUvTime();
    } else {
        fraUVMODE->setVisible(false);
        fraUVTIME->setVisible(false);
    }
    fra3DACTFAULT->setVisible(false);
    fraUVRECOVER->setEnabled(false);
    optUVRecover(0).setEnabled(false);
    optUVRecover(1).setEnabled(false);
}

// Selects on behalf of the program: the guard keeps the resulting click from sending a command,
// and an index without a button is ignored.
void frmVLSCSercosStatus::selectOption(kit::ControlArray<kit::OptionButton>& options, int index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
    if (options.contains(index)) options(index).setValue(true);
}

// Restores a group of options from the drive after a rejected command. If the read fails too, the
// user's click stays selected.
void frmVLSCSercosStatus::readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options) {
    std::string reply;
    if (!readValue(variable, reply)) return;
    const double v = vbrt::Val(reply);
    // The range is tested before the cast, because converting a double too large for int is
    // undefined. With options 0 to 2, a value of 2 is selected, while 7 and 1.5 change nothing.
    if (v >= options.lbound() && v <= options.ubound() && v == static_cast<int>(v))
        selectOption(options, static_cast<int>(v));
}

// The time can be edited with UVMODE option 2 alone. The state comes from the button, not the
// drive, so call this after the selection is final.
void frmVLSCSercosStatus::enableUvTime() {
    const bool delayed = optUVMODE(2).value();
    fraUVTIME->setEnabled(delayed);
    txtUVTIME->setEnabled(delayed);
}

void frmVLSCSercosStatus::optRelayMode_Click(int index) {
    if (mSettingControls || !online()) return;
    // A rejected mode is replaced by the drive's own. After an accepted one the relay lamp is read
    // again, as the new mode may have switched the relay.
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

void frmVLSCSercosStatus::optUVMODE_Click(int index) {
    if (mSettingControls) return;
    if (online() && sendCommand(st::settingCommand("UVMODE=", static_cast<int16_t>(index))) != 0)
        readBack("UVMODE", optUVMODE);
    // Runs offline as well and after any readBack, so the time box follows the option that ended
    // up selected.
    enableUvTime();
}

void frmVLSCSercosStatus::optUVRecover_Click(int index) {
    if (mSettingControls || !online()) return;
    // The group has the indexes 0 and 1, so a rejected click goes back to the other button by 1 -
    // index: a failed 1 selects 0 without asking the drive.
    if (sendCommand("UVRECOVER=" + vbrt::CStr(index)) != 0) selectOption(optUVRecover, 1 - index);
}

void frmVLSCSercosStatus::optActFault_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand("ACTFAULT=" + vbrt::CStr(index)) != 0) selectOption(optActFault, 1 - index);
}

// Handles key presses in the time box. Returning true swallows the key, which happens when the
// handler sets code to 0; a typed digit keeps its code and goes on into the box.
bool frmVLSCSercosStatus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtUVTIME && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = kEnter;
        // Keys without text, such as the arrows, change nothing in the box and must not turn it
        // grey.
        if (code == 0) return kit::Screen::eventFilter(watched, event);
        txtUVTIME_KeyPress(code);
        return code == 0;
    }
    return kit::Screen::eventFilter(watched, event);
}

// Grey text means typed but not yet sent, black means settled. Enter sends the time and sets
// keyAscii to 0 so that the key goes no further.
void frmVLSCSercosStatus::txtUVTIME_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*txtUVTIME, kit::kLightGrey);
        return;
    }
    int16_t err = 0;
    if (online()) {
        err = sendCommand("UVTIME=" + bytes(txtUVTIME->text()));
        std::string reply;
        // After a rejected time the drive's own value is shown and counts as settled. If that read
        // fails as well, err stays set and the typed text stays grey.
        if (err != 0 && readValue("UVTIME", reply)) {
            txtUVTIME->setText(ui(reply));
            err = 0;
        }
    }
    if (err == 0) kit::setForeColor(*txtUVTIME, kit::kBlack);
    keyAscii = 0;
}

void frmVLSCSercosStatus::optEnable_Click(int index) {
    // Besides the screen's own flag, two program-wide ones can mute this handler. There is no
    // online test, so AxisEnableClicked is called offline too.
    if (mSettingControls || ctx_.g.gSuppressEvents || kit::eventsSuppressed()) return;
    if (loops::AxisEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls, int16_t(-1));
        loops::SelectEnableOption(optEnable, index);
    }
    // The history is read again in case the enable change added an entry to it.
    if (tbpStatus->activePage() == kPageErrorHistory) refreshPage(kPageErrorHistory);
}

void frmVLSCSercosStatus::pbtStop_Click() {
    // The stop comes first, so the slower page refresh cannot delay it.
    loops::StopClicked();
    refreshPage(tbpStatus->activePage());
}

void frmVLSCSercosStatus::pbtUpdate_Click() { refreshPage(tbpStatus->activePage()); }

void frmVLSCSercosStatus::pbtClearFaults_Click() {
    if (!online()) return;
    ctx_.shell.setBusy(true);
    std::string reply;
    int16_t err = 0;
    TD3Routines::GetControllerText("ErrorHistoryClear", reply, err, kNoBox);
    // The refresh follows the clear command, so the history page shows what the drive holds
    // afterwards.
    refreshPage(tbpStatus->activePage());
    ctx_.shell.setBusy(false);
}

void frmVLSCSercosStatus::pbtSave_Click() { loops::SaveClicked(); }

void frmVLSCSercosStatus::pbtExit_Click() { unload(); }

} // namespace tunedeck::configurator::status
