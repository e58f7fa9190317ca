/*
 * Shared base for status screens: it finds the common controls by name, fills them from drive
 * variables and sends a command when the user changes one. attachShared has to run once the form's
 * controls exist, then Form_Load, then Form_Activate, which refreshes the current page and starts
 * polling. Refreshes and polling write to the controls, and clicks and Enter in the two entry
 * boxes write to the drive. mSettingControls keeps these directions apart: it is nonzero while the
 * program selects an option, and the option handlers then do nothing. A rejected setting is put
 * back, from the drive or to the other button.
 */
#include "status/status_screen.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/replies.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/tabcontrol.h"
#include "kit/typed_number.h"
#include "kit/uiform.h"
#include "loopkit/loop_commands.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"
#include "status/drive_status.h"
#include "status/fault_settings.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tunedeck::configurator::status {

namespace st = ::tunedeck::status;
namespace dlg = ::tunedeck::dialogs;

namespace steps {

QString ui(const std::string& text) { return QString::fromStdString(vbrt::Cp1252ToUtf8(text)); }
std::string bytes(const QString& text) { return vbrt::Utf8ToCp1252(text.toStdString()); }

// Gives the raw text, without an error box. It suits values that are judged elsewhere, such as
// RELAY and DIPEAK; readNumber adds the check that the whole reply is a number.
bool readValue(const char* name, std::string& reply) {
    int16_t err = 0;
    std::string n = name;
    CommLibrary::GetValue(n, reply, err, kNoBox);
    return err == 0;
}

// A drive variable read as a number without error box. A reply that is no number ("abc",
// "12abc", "99999999999999999999") is a failed read: nothing, never its leading number.
std::optional<double> readNumber(const char* name, std::string& reply) {
    if (!readValue(name, reply)) return std::nullopt;
    return CommReplies::ParseVariableValue(reply);
}

std::optional<double> readNumber(const char* name) {
    std::string reply;
    return readNumber(name, reply);
}

// Returns 0 on success. Other values make the callers restore the control that was changed.
int16_t sendCommand(std::string command) {
    int16_t err = 0;
    CommLibrary::SendCommand(command, err, kShowBox);
    return err;
}

} // namespace steps

using namespace steps;

// Touches no controls. They are looked up later in attachShared, when the form has been built.
StatusScreen::StatusScreen(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {}

// Binds whatever subset of the shared controls the form has. The captions have to be in the order
// of the tbpStatusPage array, since the first caption is paired with body 0, the second with body
// 1 and so on.
void StatusScreen::attachShared(std::initializer_list<const char*> captions) {
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    kit::bindArray(*this, "optRelayMode", optRelayMode);
    kit::bindArray(*this, "optActFault", optActFault);
    kit::bindArray(*this, "optUVRecover", optUVRecover);
    kit::bindArray(*this, "optUVMODE", optUVMODE);
    // Only the screens with a braking page have its options.
    if (findChild<QWidget*>(kit::arrayName(QStringLiteral("optSTOPMODE"), 0)))
        kit::bindArray(*this, "optSTOPMODE", optSTOPMODE);

    pages_ = kit::formControl<kit::TabControl>(*this, QStringLiteral("tbpStatus"));
    // findChild gives null for a control the form lacks. The methods for a page use some of these
    // pointers directly, so a screen should call them only for pages it really has.
    uvTime_ = findChild<QLineEdit*>(QStringLiteral("txtUVTIME"));
    istop_ = findChild<QLineEdit*>(QStringLiteral("txtISTOP"));
    uvTimeFrame_ = findChild<QWidget*>(QStringLiteral("fraUVTIME"));
    uvModeFrame_ = findChild<QWidget*>(QStringLiteral("fraUVMODE"));
    actFaultFrame_ = findChild<QWidget*>(QStringLiteral("fra3DACTFAULT"));
    uvRecoverFrame_ = findChild<QWidget*>(QStringLiteral("fraUVRECOVER"));
    relay_ = findChild<QLabel*>(QStringLiteral("lblRelay"));
    drivePeakLabel_ = findChild<QLabel*>(QStringLiteral("lblDIPEAK"));
    istopMax_ = findChild<QLabel*>(QStringLiteral("lblISTOPMax"));

    // The page bodies of the form go into the tab control's pages.
    int i = 0;
    for (const char* caption : captions) {
        const int index = pages_->addPage(QString::fromLatin1(caption));
        auto* body = kit::formControl<QWidget>(*this, kit::arrayName(QStringLiteral("tbpStatusPage"), i++));
        auto* holder = new QVBoxLayout(pages_->page(index));
        holder->setContentsMargins(6, 6, 6, 6);
        // Adding the body to the layout makes the tab page its parent, so it is shown and hidden
        // with the page.
        holder->addWidget(body);
    }
    setPageControl(pages_);
    pages_->TabPageActivate = [this](int& page, int& unused) { tbpStatus_TabPageActivate(page, unused); };
    pages_->TabPageShown = [this](int page) { tbpStatus_TabPageShown(page); };

    if (drivePeakLabel_) drivePeakLabel_->setVisible(false);
    if (relay_) kit::fitTexts(*relay_, {QStringLiteral("Off"), QStringLiteral("OFF"), QStringLiteral("On")});

    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    optRelayMode.Click = [this](int i) { optRelayMode_Click(i); };
    optUVMODE.Click = [this](int i) { optUVMODE_Click(i); };
    optActFault.Click = [this](int i) { optActFault_Click(i); };
    optUVRecover.Click = [this](int i) { optUVRecover_Click(i); };
    optSTOPMODE.Click = [this](int i) { optSTOPMODE_Click(i); };
    // Connects a button if the form has one of that name and skips it otherwise, so a form without
    // a braking page can leave out pbtISTOPDefault.
    auto wire = [this](const char* name, void (StatusScreen::*handler)()) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(name)))
            connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    wire("pbtStop", &StatusScreen::pbtStop_Click);
    wire("pbtSave", &StatusScreen::pbtSave_Click);
    wire("pbtUpdate", &StatusScreen::pbtUpdate_Click);
    wire("pbtExit", &StatusScreen::pbtExit_Click);
    wire("pbtISTOPDefault", &StatusScreen::pbtISTOPDefault_Click);
    if (istop_) istop_->installEventFilter(this);
    if (uvTime_) uvTime_->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------
// Frame

bool StatusScreen::online() const { return ctx_.g.gCommMode == kOnLine; }

// True while a click comes from the program rather than the user. The enable handlers test all
// three flags; the settings handlers test mSettingControls alone.
bool StatusScreen::suppressed() const {
    return mSettingControls != 0 || ctx_.g.gSuppressEvents != 0 || kit::eventsSuppressed();
}

// Resets the state and arranges the form, with one hook before sizing and one after the tabs are
// arranged. A preset page has to be set after this call, because mPresetPage is cleared here.
void StatusScreen::Form_Load() {
    mActivated = 0;
    mClosing = 0;
    mSettingControls = 0;
    mPresetPage = -1;
    kit::SetFormFonts(*this);
    loadBeforeSizing();
    kit::SetStandardFormSize(*this);
    // Centring depends on the final size, so it follows the sizing.
    kit::CenterForm(*this);
    ctx_.shell.setCaption(*this, " Status");
    ArrangeStatusTabs();
    loadAfterArranging();
    ctx_.shell.setBusy(false);
}

void StatusScreen::presetPage(int page) {
    // Kept for the activation, which refreshes the current page once; a preset that the
    // arrangement hides leaves the first visible page current.
    mPresetPage = page;
}

void StatusScreen::Form_Activate() {
    // Later activations are ignored, so coming back to the window does not start a second round of
    // polling.
    if (mActivated) return;
    mActivated = 1;
    if (mPresetPage >= 0) pages_->setActivePage(mPresetPage);
    mPresetPage = -1;
    int page = pages_->activePage();
    int unused = 0;
    // The refresh selects the options first; tbpStatus_TabPageShown comes after it and can rely on
    // them.
    tbpStatus_TabPageActivate(page, unused);
    tbpStatus_TabPageShown(pages_->activePage());
    // The loop's first cycle runs now, so the enable options show the drive's state as the
    // screen opens; the timer's cycles follow every interval.
    poll().pollOnce();
    startPolling();
}

// One polling cycle. Offline it shows the enable state from the globals and skips pollPage; online
// the enable state is read before the page's own values.
void StatusScreen::pollPass() {
    if (mClosing || isClosing()) return;
    if (!online()) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::ShowEnableGlobals(optEnable, &optSysEnable);
        return;
    }
    TD3Routines::ReadEnableState(*this);
    pollPage();
}

// The guard keeps optEnable_Click from treating a state that was read as a click by the user,
// which would pass it to AxisEnableClicked.
void StatusScreen::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optEnable, index);
}

void StatusScreen::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    loops::SelectEnableOption(optSysEnable, index);
}

// Does not set cancel, so the close goes ahead as far as this handler is concerned. mClosing makes
// a late polling cycle return at once.
void StatusScreen::Form_QueryUnload(int& cancel, int) {
    (void)cancel;
    ctx_.shell.setBusy(true);
    mClosing = 1;
}

void StatusScreen::tbpStatus_TabPageActivate(int& page, int&) {
    ctx_.shell.setBusy(true);
    refreshPage(page);
    ctx_.shell.setBusy(false);
}

// ---------------------------------------------------------------------------------------
// Enable panel and buttons

void StatusScreen::optEnable_Click(int index) {
    if (suppressed()) return;
    // When AxisEnableClicked returns true the clicked option is selected under the guard, so the
    // selection does not run this handler's work a second time.
    if (loops::AxisEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::SelectEnableOption(optEnable, index);
    }
    // The first page of every status screen shows what the enable changes.
    if (pages_->activePage() == 0) refreshPage(0);
}

void StatusScreen::optSysEnable_Click(int index) {
    if (suppressed()) return;
    if (loops::SystemEnableClicked(static_cast<int16_t>(index))) {
        kit::ChangeGuard<int16_t> setting(mSettingControls);
        loops::SelectEnableOption(optSysEnable, index);
    }
    if (pages_->activePage() == 0) refreshPage(0);
}

void StatusScreen::pbtStop_Click() {
    // Stopping comes before the refresh, so reading the page cannot hold it up.
    loops::StopClicked();
    refreshPage(pages_->activePage());
}

void StatusScreen::pbtUpdate_Click() { refreshPage(pages_->activePage()); }

void StatusScreen::pbtSave_Click() { loops::SaveClicked(); }

void StatusScreen::pbtExit_Click() { unload(); }

// ---------------------------------------------------------------------------------------
// Fault-relay, under-voltage and braking settings

void StatusScreen::selectOption(kit::ControlArray<kit::OptionButton>& options, int index) {
    // The guard covers setValue, whose click would otherwise send the value just read back to the
    // drive. An index without a button is ignored.
    kit::ChangeGuard<int16_t> setting(mSettingControls);
    if (options.contains(index)) options(index).setValue(true);
}

void StatusScreen::readBack(const char* variable, kit::ControlArray<kit::OptionButton>& options) {
    const auto read = readNumber(variable);
    if (!read) return;
    const double v = *read;
    // A value without a button of its own leaves the selection as it is.
    if (v >= options.lbound() && v <= options.ubound() && v == static_cast<int>(v))
        selectOption(options, static_cast<int>(v));
}

void StatusScreen::showLamp(QLabel& lamp, const st::Lamp& state) {
    lamp.setText(QLatin1String(state.caption()));
    kit::setBackColor(lamp, state.backColor());
}

// Returns true only when the lamp was repainted. A form without the relay label gives false before
// anything is read.
bool StatusScreen::readRelay() {
    std::string reply;
    if (!relay_ || !readValue("RELAY", reply)) return false;
    // A reply that is no number is a failed read: the lamp keeps its state.
    const auto lamp = st::lampFor(reply);
    if (!lamp) return false;
    showLamp(*relay_, *lamp);
    return true;
}

// Needs the UVTIME frame and box on the form. It looks at the selected button, so it has to run
// after the selection is final.
void StatusScreen::enableUvTime() {
    const bool delayed = optUVMODE(2).value();
    uvTimeFrame_->setEnabled(delayed);
    uvTime_->setEnabled(delayed);
}

// Fills the fault page from the drive. The two flags cover the differences between screens:
// whether an unexpected relay mode falls back to option 0, and whether ACTFAULT and UVRECOVER are
// read.
void StatusScreen::readFaultModes(bool unknownRelayModeSelectsFirst, bool recoveryModes) {
    if (!online()) return;
    // A reply that is no number is a failed read: its options stay as they were.
    std::string reply;
    if (const auto v = readNumber("RELAYMODE")) {
        // A numeric reply of 7 selects option 0 when unknownRelayModeSelectsFirst is set and
        // otherwise leaves the selection alone.
        if (*v == 0 || *v == 1 || *v == 2) selectOption(optRelayMode, static_cast<int>(*v));
        else if (unknownRelayModeSelectsFirst) selectOption(optRelayMode, 0);
    }
    readRelay();
    if (recoveryModes) {
        if (const auto v = readNumber("ACTFAULT")) selectOption(optActFault, *v == 1 ? 1 : 0);
        if (const auto v = readNumber("UVRECOVER")) selectOption(optUVRecover, *v == 1 ? 1 : 0);
    }
    // The same limit of 310 decides in showUnderVoltageSettings whether these controls are
    // visible, so keep the two in step.
    if (ctx_.g.gFirmwareVersion >= 310) {
        if (const auto v = readNumber("UVMODE")) selectOption(optUVMODE, *v == 2 ? 2 : *v == 1 ? 1 : 0);
        // A time not read shows none, not the form's.
        uvTime_->setText(readNumber("UVTIME", reply) ? ui(reply) : QString());
    }
}

// uvModeOffered matters from firmware 310 upward and affects the mode frame alone; the time frame
// is shown there either way.
void StatusScreen::showUnderVoltageSettings(bool uvModeOffered) {
    if (ctx_.g.gFirmwareVersion >= 310) {
        uvModeFrame_->setVisible(uvModeOffered);
        uvTimeFrame_->setVisible(true);
        enableUvTime();
    } else {
        uvModeFrame_->setVisible(false);
        uvTimeFrame_->setVisible(false);
    }
}

// Hides ACTFAULT altogether but leaves UVRECOVER in view, greyed out with both its buttons.
void StatusScreen::withholdRecoveryModes() {
    actFaultFrame_->setVisible(false);
    uvRecoverFrame_->setEnabled(false);
    optUVRecover(0).setEnabled(false);
    optUVRecover(1).setEnabled(false);
}

// Fills the braking page, which needs the peak label, the maximum label and the ISTOP box on the
// form.
void StatusScreen::readBraking() {
    if (!online()) return;
    std::string reply;
    if (const auto v = readNumber("STOPMODE")) {
        if (*v == 0 || *v == 1 || *v == 2) selectOption(optSTOPMODE, static_cast<int>(*v));
    }
    const bool peakRead = readValue("DIPEAK", reply);
    // The peak comes first because the IMAX and ISTOP texts below are computed from it.
    // drivePeakFrom is also told whether the read worked, so it settles the value for a failed
    // one.
    mDrivePeak = st::drivePeakFrom(peakRead, reply);
    drivePeakLabel_->setText(ui(vbrt::Format(mDrivePeak, "")));
    // A reply that is no number is a failed read: its amperes show none.
    const auto imax = readNumber("IMAX");
    istopMax_->setText(imax ? ui(st::ampsText(*imax, mDrivePeak)) : QString());
    const auto istop = readNumber("ISTOP");
    istop_->setText(istop ? ui(st::ampsText(*istop, mDrivePeak)) : QString());
}

// Sends a setting and undoes the click if it is rejected. Restore::Other suits groups with just
// the indexes 0 and 1, as a failed 0 selects 1; larger groups need ReadBack, which asks the drive.
void StatusScreen::sendSetting(const std::string& command, const char* variable,
                               kit::ControlArray<kit::OptionButton>& options, int index, Restore restore) {
    if (sendCommand(command) == 0) return;
    if (restore == Restore::Other) selectOption(options, 1 - index);
    else readBack(variable, options);
}

void StatusScreen::optRelayMode_Click(int index) {
    if (mSettingControls || !online()) return;
    if (sendCommand(st::settingCommand("RELAYMODE=", static_cast<int16_t>(index))) != 0) {
        readBack("RELAYMODE", optRelayMode);
        return;
    }
    // The lamp is read again after an accepted mode, since the relay may have changed with it.
    readRelay();
}

void StatusScreen::optUVMODE_Click(int index) {
    if (mSettingControls) return;
    if (online())
        sendSetting(st::settingCommand("UVMODE=", static_cast<int16_t>(index)), "UVMODE", optUVMODE, index,
                    Restore::ReadBack);
    // Runs offline too, and after a rejected mode has been put back, so the time box matches the
    // option finally selected.
    enableUvTime();
}

std::string StatusScreen::settingText(const char* variable, int index) const {
    return std::string(variable) + "=" + vbrt::CStr(index);
}

void StatusScreen::optActFault_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting(settingText("ACTFAULT", index), "ACTFAULT", optActFault, index, Restore::Other);
}

void StatusScreen::optUVRecover_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting(settingText("UVRECOVER", index), "UVRECOVER", optUVRecover, index, Restore::Other);
}

// Uses ReadBack because this group has options 0 to 2, so a failed click does not tell which one
// was selected before.
void StatusScreen::optSTOPMODE_Click(int index) {
    if (mSettingControls || !online()) return;
    sendSetting(settingText("STOPMODE", index), "STOPMODE", optSTOPMODE, index, Restore::ReadBack);
}

// ---------------------------------------------------------------------------------------
// The two entry boxes: a key other than Enter greys the text until it is sent.

bool StatusScreen::eventFilter(QObject* watched, QEvent* event) {
    // The test of watched itself keeps a null pointer from matching an entry box that the form
    // lacks, whose member is null as well.
    if (event->type() == QEvent::KeyPress && watched && (watched == istop_ || watched == uvTime_)) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->text().isEmpty() ? 0 : key->text().at(0).unicode();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) code = kEnter;
        if (code == 0) return kit::Screen::eventFilter(watched, event); // arrows, shifts
        if (watched == istop_) txtISTOP_KeyPress(code);
        else txtUVTIME_KeyPress(code);
        return code == 0; // the handler swallowed the key
    }
    return kit::Screen::eventFilter(watched, event);
}

void StatusScreen::txtUVTIME_KeyPress(int& keyAscii) {
    if (keyAscii != kEnter) {
        kit::setForeColor(*uvTime_, kit::kLightGrey);
        return;
    }
    // Cleared before the checks so that Enter is swallowed on the early return for a bad number
    // too.
    keyAscii = 0;
    int16_t err = 0;
    if (online()) {
        // A time that is no number is not sent (a drive would be asked to judge "3x0", a
        // controller axis would take it as 3 or 0): it stays grey, selected for correcting.
        if (!kit::takeTypedNumber(*uvTime_, "UVTIME")) return;
        err = sendCommand("UVTIME=" + bytes(uvTime_->text()));
        std::string reply;
        // After a rejected time the drive's value replaces the typed one and counts as settled. If
        // it cannot be read, the typed text stays in grey.
        if (err != 0 && readNumber("UVTIME", reply)) {
            uvTime_->setText(ui(reply));
            err = 0;
        }
    }
    if (err == 0) kit::setForeColor(*uvTime_, kit::kBlack);
}

// Enter converts the typed amperes to an ISTOP value, sends it and shows the result; any other key
// turns the text grey. Unlike UVTIME, the number is checked offline as well.
void StatusScreen::txtISTOP_KeyPress(int& keyAscii) {
    if (!istop_) return;
    if (keyAscii != kEnter) {
        kit::setForeColor(*istop_, kit::kLightGrey);
        return;
    }
    // A text that only starts with a number, or holds none, is no braking current: it stays
    // as typed for correcting and nothing is sent.
    const auto typed = kit::takeTypedNumber(*istop_, "ISTOP");
    if (!typed) {
        keyAscii = 0;
        return;
    }
    int16_t err = 0;
    if (online()) {
        const double amps = *typed;
        // Fetched once, so that the conversion to ISTOP and back to amperes uses the same peak.
        const double peak = istopPeak();
        const std::optional<int16_t> istop = st::istopFromAmps(amps, peak);
        if (istop) {
            err = sendCommand(st::istopCommand(*istop));
            // Shows the amperes worked out from the whole number that was sent, which can differ
            // slightly from what was typed.
            if (err == 0) istop_->setText(ui(st::ampsTextSingle(*istop, peak)));
        } else {
            // A current that cannot be expressed as ISTOP is not sent at all.
            dlg::messageBox("The braking current " + bytes(istop_->text()) +
                                " A cannot be set with a drive peak current of " + vbrt::CStr(peak) + " A.",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, "ISTOP");
            // Marks the refused value as failed, so it goes through the same restore from the
            // drive as a rejected command.
            err = 1;
        }
        if (err != 0)
            if (const auto v = readNumber("ISTOP")) {
                istop_->setText(ui(st::ampsText(*v, peak)));
                // The box now shows the drive's own current, so it may turn black. Without a
                // readable ISTOP the text stays grey.
                err = 0;
            }
    }
    if (err == 0) kit::setForeColor(*istop_, kit::kBlack);
    keyAscii = 0;
}

// Takes the default from the maximum label, then acts as if Enter had been pressed, so the value
// passes the same checks and is sent at once.
void StatusScreen::pbtISTOPDefault_Click() {
    if (!istop_ || !istopMax_) return;
    istop_->setText(ui(st::defaultIstopText(bytes(istopMax_->text()))));
    // The handler takes its key by reference and sets it to 0, so it needs a variable rather than
    // the constant.
    int enter = kEnter;
    txtISTOP_KeyPress(enter);
}

} // namespace tunedeck::configurator::status
