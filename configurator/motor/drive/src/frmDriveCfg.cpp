/*
 * Shows what a drive reports about itself (identity, bus voltage, DIP switch, address, enable
 * state) and lets the user write a new bus voltage. Form_Load arranges the frames and switch
 * captions for the drive family, controller type and firmware first, then reads the values into
 * them; Form_Activate starts the polling that keeps the enable options current. Off line no values
 * are read, and fixed texts or stored globals are shown where there are some. The code that sets
 * the enable options raises mSuppressClicks, so that their click handlers act only on the user's
 * own clicks. Coming back from the terminal runs the layout and the reads again, after the drive
 * has been identified anew.
 */
#include "motor/drive/frmDriveCfg.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/vqapi.h"
#include "kit/colors.h"
#include "kit/guards.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "motor/drive/drive_rules.h"
#include "motor/drive/screen_common.h"
#include "platform/dialogs.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

#include <string>

namespace tunedeck::configurator {

namespace {

constexpr const char* kCaptionSuffix = " Drive Configuration";
constexpr const char* kTitle = "Drive Config";

// The bus voltage each option writes; option 2 ("other") takes the text box.
struct BusOption {
    // The element number in optvbus, not the position in the table: 2 is missing because that
    // option has no fixed voltage.
    int index;
    const char* volts;
};
// The caption of the side a switch is not set to: dimmed against the black of the set side,
// yet dark enough to read on the grey of the switch picture (white there could not be read).
constexpr kit::Bgr kUnsetCaption = 0x404040;

// pbtVBUS_Click takes the first entry whose option is set. With option 2 set no entry matches, the
// value stays empty, and that is what sends it to the text box.
constexpr BusOption kBusOptions[] = {{0, "325"}, {1, "160"}, {3, "80"}, {4, "540"}, {5, "680"}};

} // namespace

frmDriveCfg::frmDriveCfg(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optvbus", optvbus);
    kit::bindArray(*this, "optEnable", optEnable);
    kit::bindArray(*this, "optSysEnable", optSysEnable);
    // The controls are numbered from 1 and the arrays from 0, so switch 10 is kept at index 9. The
    // same shift by one returns wherever a switch number is used.
    for (int n = 1; n <= 10; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        shpOn[i] = kit::formControl<QFrame>(*this, kit::arrayName("shpOn", n));
        shpOff[i] = kit::formControl<QFrame>(*this, kit::arrayName("shpOff", n));
        lblOn[i] = kit::formControl<QLabel>(*this, kit::arrayName("lblOn", n));
        lblOff[i] = kit::formControl<QLabel>(*this, kit::arrayName("lblOff", n));
        // A lever drawn on one side leaves the other side's place empty, not gone.
        for (QFrame* lever : {shpOn[i], shpOff[i]}) {
            lever->setFixedSize(22, 12);
            lever->setAutoFillBackground(true);
            kit::setBackColor(*lever, kit::kBlack);
            // sizePolicy() returns a copy, so the change has no effect until it is set back on the
            // widget.
            QSizePolicy keep = lever->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            lever->setSizePolicy(keep);
        }
        for (QLabel* caption : {lblOn[i], lblOff[i]}) {
            QSizePolicy keep = caption->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            caption->setSizePolicy(keep);
        }
    }
    // The switch picture stands on the grey of the switch body.
    fra3DDIP->setAutoFillBackground(true);
    kit::setBackColor(*fra3DDIP, kit::kLightGrey);

    optvbus.Click = [this](int i) { optVBUS_Click(i); };
    optEnable.Click = [this](int i) { optEnable_Click(i); };
    optSysEnable.Click = [this](int i) { optSysEnable_Click(i); };
    connect(pbtVBUS, &QAbstractButton::clicked, this, [this] { pbtVBUS_Click(); });
    connect(pbtUpdate, &QAbstractButton::clicked, this, [this] { pbtUpdate_Click(); });
    connect(pbtStop, &QAbstractButton::clicked, this, [this] { pbtStop_Click(); });
    connect(pbtSave, &QAbstractButton::clicked, this, [this] { pbtSave_Click(); });
    connect(pbtTerminal, &QAbstractButton::clicked, this, [this] { pbtTerminal_Click(); });
    connect(pbtExit, &QAbstractButton::clicked, this, [this] { pbtExit_Click(); });
    // eventFilter has to see Return before the text box does. The buttons below lose auto-default
    // because Qt lets Return press such a button in a dialog, which would close the screen or send
    // a voltage while the user is still typing.
    txtVBUS->installEventFilter(this);
    pbtExit->setAutoDefault(false);
    pbtVBUS->setAutoDefault(false);
    pbtUpdate->setAutoDefault(false);

    // Room for the longest caption each switch label can get, and for the banner lines.
    for (int n = 6; n <= 10; ++n) {
        QStringList offs, ons;
        for (bool fw200 : {false, true})
            for (int16_t kind : {int16_t{0}, int16_t{1}, int16_t{2}}) {
                const auto c = drivecfg::dipCaptions(fw200, kind)[static_cast<std::size_t>(n - 1)];
                offs << kit::fromCp1252(c.off);
                ons << kit::fromCp1252(c.on);
            }
        kit::fitTexts(*lblOff[static_cast<std::size_t>(n - 1)], offs);
        kit::fitTexts(*lblOn[static_cast<std::size_t>(n - 1)], ons);
    }
    kit::fitTexts(*lblSERIALNO, {QStringLiteral("12-3465-78WWWW")});
    kit::fitTexts(*lblAddr, {QStringLiteral("0000")});
    // The drive's values show once read: until then their labels are empty.
    kit::startReadOutsEmpty({lblAddr});
    kit::fitTexts(*txtVBUS, {QStringLiteral("00000")});
    lstDrive->setMinimumWidth(kit::widthForText(*lstDrive, QStringLiteral(" VELTRA MC Firmware Version Number:  2.10.0 build WWW")));
    lstDrive->setMinimumHeight(lstDrive->fontMetrics().height() * 10);
}

bool frmDriveCfg::onLine() const { return ctx_.g.gCommMode == kOnLine; }
// Decides both which voltage options ArrangeFrames offers and how ShowBusVoltage maps the reading
// to an option. The two must use the same test, or a reading could select a hidden option.
bool frmDriveCfg::nanoClass() const { return ctx_.g.gDriveFamily == 2 || ctx_.g.gSercosDriveType == 5; }

// ---- life cycle ----

void frmDriveCfg::Form_Load() {
    auto& g = ctx_.g;
    // Clearing the flags lets a form that was closed before start afresh: Form_Activate does its
    // first-time work again, and pollPass no longer stops at the mClosing that Form_QueryUnload
    // left set.
    mActivated = 0;
    mClosing = 0;
    mSuppressClicks = 0;
    ctx_.shell.setCaption(*this, kCaptionSuffix);
    ArrangeFrames();
    if (g.gFirmwareVersion >= 200)
        SetDipLabels();
    else
        SetDipLabelsOld();
    // Bytes left from earlier traffic would otherwise be taken for the start of the first reply.
    if (onLine()) CommLibrary::FlushSerialInput();
    ShowDriveInfo();
    ShowBusVoltage();
    // ArrangeFrames hides the serial number frame for a SERCOS drive, so there is nothing to fill.
    if (g.gControllerType != kSercosDrive) ShowSerialNumber();
    if (g.gFirmwareVersion >= 200)
        ShowDipSwitch();
    else
        ShowDipSwitchOld();
    ctx_.shell.setBusy(false);
}

void frmDriveCfg::Form_Activate() {
    // A window can be activated many times while it is open; the guidance and the start of polling
    // belong to the first time after a load.
    if (mActivated) return;
    mActivated = 1;
    if (ctx_.g.gWizardActive)
        drivecfg::showWizardGuidance(
            "Drive Configuration:\r\rVerify that the information shown on this Drive Configuration\r"
            "screen is correct.  Change the value of the Bus Voltage if\rrequired, and make sure the DIP "
            "switch is set correctly.\r\rYou can call up Windows help for this screen by pressing F1.\r\r"
            "When you're done on this screen, click 'Close' and the New Amplifier\rStartup routine will "
            "continue.");
    startPolling();
}

void frmDriveCfg::pollPass() {
    if (mClosing) return;
    auto& g = ctx_.g;
    if (onLine()) {
        TD3Routines::ReadEnableState(*this);
    } else {
        // Setting an option from the stored state must not run its click handler, which would
        // treat the display update as a request to enable or disable. The guard ends with this
        // block.
        kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
        setPair(optEnable, g.gAxisEnable);
        setPair(optSysEnable, g.gSystemEnable);
    }
}

void frmDriveCfg::Form_QueryUnload(int&, int) {
    ctx_.shell.setBusy(true);
    // A poll pass that still arrives during the unload then returns before it talks to the drive.
    mClosing = 1;
}

// ---- layout ----

void frmDriveCfg::ArrangeFrames() {
    const auto& g = ctx_.g;
    fra3DDIP->setVisible(g.gDriveFamily != 1);
    const bool nano = nanoClass();
    optvbus(0).setVisible(!nano);
    optvbus(1).setVisible(!nano);
    optvbus(3).setVisible(nano);
    const bool sercos = g.gControllerType == kSercosDrive;
    fra3DSysEnable->setVisible(sercos);
    pbtTerminal->setVisible(!sercos);
    fra3DSERIALNO->setVisible(!sercos);
}

// ---- drive information ----

void frmDriveCfg::addLine(const std::string& text) { lstDrive->addEntry(kit::fromCp1252(text)); }

// Fills the list in one of four ways: fixed lines off line, the drive's own banner for a serial
// drive, two separate queries for SERCOS, and one "?version" reply for the remaining kind. Where a
// failed read returns early, the heading stays alone in the list.
void frmDriveCfg::ShowDriveInfo() {
    auto& g = ctx_.g;
    lstDrive->clearList();
    addLine("");
    addLine(" The following information was detected:");
    const bool controllerKind = g.gControllerType != kSerialDrive;
    if (!onLine()) {
        // Nothing was detected off line, so the heading added above is taken out again.
        lstDrive->clearList();
        for (const auto& line : drivecfg::offLineDriveLines(controllerKind)) addLine(line);
        return;
    }
    int16_t err = 0;
    if (g.gControllerType == kSerialDrive) {
        // A line gone is said once, not once per exchange of the banner.
        CommLibrary::LineRun run;
        std::string answer;
        // The answer and the error of this exchange are dropped. The error of the VER sent next,
        // without waiting for the prompt, decides whether the banner is read line by line.
        CommLibrary::GetValue("VER", answer, err, 1);
        err = 0;
        CommLibrary::SendCommandNoPrompt("VER", err, 1);
        if (err != 0) return;
        // The banner's lines until the drive's prompt (or a silent line) ends the reply.
        for (;;) {
            std::string line;
            // The error is the loop's only way out, so it is cleared before each read and the
            // first one reported ends the banner.
            err = 0;
            CommLibrary::SerialLineInput(line, 4, err, 1);
            if (err != 0) break;
            addLine("      " + line);
        }
        return;
    }
    const std::string feedback = drivecfg::feedbackName(g.gFeedbackType);
    if (g.gControllerType == kSercosDrive) {
        std::string idn;
        CommLibrary::GetIDNString(30, 7, idn, err, 0);
        // Without this string there is no amplifier or SERCOS version to show, so the listing
        // stops. A failed "?version" below costs only one line, which then reads "Unknown".
        if (err != 0) return;
        const auto versions = drivecfg::parseIdn30(idn);
        std::string reply;
        err = 0;
        CommLibrary::GetControllerValue("?version", reply, err, 0);
        const std::string controller = err != 0 ? std::string("Unknown") : drivecfg::motionControllerFirmware(reply);
        for (const std::string& line :
             {std::string(" "), std::string(" Amplifier:  Vantorq VELTRA"), " Feedback Type:  " + feedback,
              " Amplifier Firmware Version Number:  " + versions.amplifier, std::string(" "),
              std::string(" Controller:  Vantorq VELTRA MC"), " VELTRA MC Firmware Version Number:  " + controller,
              " Sercos Firmware Version Number:  " + versions.sercos})
            addLine(line);
        return;
    }
    std::string reply;
    CommLibrary::GetControllerValue("?version", reply, err, 0);
    const auto versions = drivecfg::parseVlscVersion(reply);
    for (const std::string& line :
         {std::string(" "), std::string(" Amplifier:  Vantorq VELTRA"), " Feedback Type:  " + feedback,
          " Amplifier Firmware Version Number:  " + versions.amplifier, std::string(" "),
          std::string(" Controller:  Vantorq VELTRA SC"), " VELTRA SC Firmware Version Number:  " + versions.controller})
        addLine(line);
}

void frmDriveCfg::ShowSerialNumber() {
    if (!onLine()) {
        lblSERIALNO->setText(QStringLiteral("12-3465-78"));
        return;
    }
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue(ctx_.g.gControllerType == kSerialDrive ? "SERIALNO" : "sys.serialnumber", reply, err, 0);
    if (err != 0) return;
    // The first character of the reply is not part of the number shown: "X123" is displayed as
    // "123". The test for empty is needed because substr(1) throws on an empty string.
    lblSERIALNO->setText(kit::fromCp1252(reply.empty() ? reply : reply.substr(1)));
}

void frmDriveCfg::ShowBusVoltage() {
    if (!onLine()) return;
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("VBUS", reply, err, 1);
    if (err != 0) return;
    const int option = drivecfg::busVoltageOption(reply, nanoClass());
    // The option is set before the text box is touched, so that anything optVBUS_Click does to the
    // box happens before the reading is put into it.
    optvbus(option).setValue(true);
    if (option == 2) {
        txtVBUS->setEnabled(true);
        txtVBUS->setText(kit::fromCp1252(reply));
    } else {
        txtVBUS->clear();
    }
}

void frmDriveCfg::optVBUS_Click(int index) { drivecfg::showOtherVoltageBox(*txtVBUS, index == 2); }

// Returns the key to be processed further: 0 means that it was used up here, and any code other
// than 13 (carriage return) passes through unchanged.
int frmDriveCfg::txtVBUS_KeyPress(int keyAscii) {
    if (keyAscii != 13) return keyAscii;
    drivecfg::takeOtherVoltage(*txtVBUS);
    return 0;
}

bool frmDriveCfg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtVBUS && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            txtVBUS_KeyPress(13);
            // Returning true ends the event here, so neither the text box nor the window sees the
            // key. Return and the keypad's Enter are different keys in Qt and both count.
            return true;
        }
    }
    return kit::Screen::eventFilter(watched, event);
}

// Settles the value first, then makes sure of the enable state, then writes, configures and offers
// to save. With option 3 set, the command sent is "VBUS=80". Off line it ends once the value is
// settled, after typed text has been taken.
void frmDriveCfg::pbtVBUS_Click() {
    auto& g = ctx_.g;
    std::string value;
    for (const BusOption& o : kBusOptions)
        if (optvbus(o.index).value()) {
            value = o.volts;
            break;
        }
    if (value.empty()) {
        const auto typed = drivecfg::takeOtherVoltage(*txtVBUS);
        // No usable value was typed, so nothing is sent.
        if (!typed) return;
        value = *typed;
    }
    if (!onLine()) return;

    const bool serial = g.gControllerType == kSerialDrive;
    int16_t active = 0;
    int16_t err = 0;
    CommLibrary::GetDriveActive(active, err, 1);
    if (err != 0) {
        // Writing the voltage and configuring a drive whose enable state is unknown could
        // reconfigure a drive that is moving: refuse instead.
        dialogs::messageBox("The drive's enable state could not be read.\rThe bus voltage was not sent.",
                            dialogs::Buttons::OK, dialogs::Icon::Exclamation, kTitle);
        return;
    }
    if (active) {
        const auto answer = dialogs::messageBox("Is it OK to Disable the Drive?", dialogs::Buttons::YesNoCancel,
                                                dialogs::Icon::Question, kTitle);
        // Cancel leaves before anything has been sent that changes the drive.
        if (answer == dialogs::Result::Cancel) return;
        if (answer == dialogs::Result::Yes) {
            err = 0;
            // A serial drive takes the disable command directly; behind a controller, the axis's
            // enable variable is set to 0 instead.
            if (serial)
                CommLibrary::SendCommand("DIS", err, 1);
            else
                TD3Routines::SendAxisCommand("en=0", err, 1);
        }
    }
    err = 0;
    CommLibrary::SendCommand("VBUS=" + value, err, 1);
    // CONFIG is sent only when the voltage was written without an error, so a rejected value does
    // not lead to a reconfiguration.
    if (err == 0) {
        if (serial)
            CommLibrary::SendCommand("CONFIG", err, 1);
        else
            TD3Routines::ResetSercosFaults("CONFIG", err, 1);
    }
    if (dialogs::messageBox("Would you like to save this setting so it will be used on the next powerup?",
                            dialogs::Buttons::YesNo, dialogs::Icon::Question, kTitle) == dialogs::Result::Yes)
        TD3Routines::SaveToDrive();
}

// ---- DIP switch ----

void frmDriveCfg::setDipCaptions(bool firmware200) {
    const auto captions = drivecfg::dipCaptions(firmware200, ctx_.g.gControllerType);
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const auto& c = captions[i];
        lblOff[i]->setText(kit::fromCp1252(c.off));
        lblOn[i]->setText(kit::fromCp1252(c.on));
        lblOff[i]->setVisible(c.present);
        lblOn[i]->setVisible(c.present && c.onShown);
        if (!c.present) {
            shpOn[i]->hide();
            shpOff[i]->hide();
        }
    }
    // The bracket groups the address switches: four before firmware 2.00, five from it.
    const int addressSwitches = firmware200 ? 5 : 4;
    // Adding a widget that is already in the layout moves it, so this also changes the span when
    // the firmware group changes: from row 2 it covers four rows or five.
    layDIP->addWidget(lblBracket, 2, 4, addressSwitches, 1, Qt::AlignVCenter);
    QFont bracket = lblBracket->font();
    bracket.setPointSizeF(firmware200 ? 54.75 : 42);
    lblBracket->setFont(bracket);
}

void frmDriveCfg::SetDipLabelsOld() { setDipCaptions(false); }

void frmDriveCfg::SetDipLabels() {
    setDipCaptions(true);
    // Indexes 8 and 9 are switches 9 and 10. They start in the off position because setDipCaptions
    // never brings a hidden lever back, and off line ShowDipSwitch would not either.
    for (std::size_t i : {std::size_t{8}, std::size_t{9}}) shpOff[i]->show();
}

// Reads the switches and the address for both firmware groups. A failed read and an unusable reply
// are both folded into err. Newer firmware then leaves the old display alone, while olderFirmware
// goes on with an empty reply. The two reads are independent: a failed DIP still lets ADDR be
// shown.
void frmDriveCfg::showSwitches(int switches, bool controllerConversion, bool olderFirmware) {
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("DIP", reply, err, 0);
    // A reply that is not the switches' digits (a number behind a controller) is a failed read.
    const bool digits = !reply.empty() && reply.find_first_not_of("01, \r\n") == std::string::npos;
    // With conversion, the reply has to parse as a number; without it, only the digits 0 and 1 and
    // separators pass, so "0,1,1" is accepted and "37" counts as a failed read.
    if (err == 0 && !(controllerConversion ? CommReplies::ParseVariableValue(reply).has_value() : digits)) err = 1;
    // The older firmware's picture goes on after a failed read and shows every switch off.
    if (err == 0 || olderFirmware) {
        const auto on = drivecfg::dipSwitches(err == 0 ? reply : std::string(), controllerConversion, switches);
        for (int n = 1; n <= switches; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            const bool set = on[i];
            shpOn[i]->setVisible(set);
            shpOff[i]->setVisible(!set);
            // Only switches 6 to 10 have their captions coloured. For a switch that is set, "on"
            // turns black and "off" is dimmed; otherwise the other way round.
            if (n >= 6) {
                kit::setForeColor(*lblOn[i], set ? kit::kBlack : kUnsetCaption);
                kit::setForeColor(*lblOff[i], set ? kUnsetCaption : kit::kBlack);
            }
        }
    }
    reply.clear();
    err = 0;
    CommLibrary::GetValue("ADDR", reply, err, 0);
    if (err == 0 && !CommReplies::ParseVariableValue(reply)) err = 1;  // no number: a failed read
    if (err != 0 && !olderFirmware) return;
    lblAddr->setText(kit::fromCp1252(drivecfg::addressText(err == 0 ? reply : std::string(),
                                                            controllerConversion, olderFirmware)));
}

void frmDriveCfg::ShowDipSwitch() {
    if (!onLine()) return;
    showSwitches(10, ctx_.g.gControllerType != kSerialDrive, false);
}

// The older picture has eight switches, and its reply is read as plain digits whatever the
// controller type is.
void frmDriveCfg::ShowDipSwitchOld() {
    if (!onLine()) return;
    showSwitches(8, false, true);
}

// Reads the positions and the address again but not the captions, which depend only on the
// firmware and controller type.
void frmDriveCfg::pbtUpdate_Click() {
    if (!onLine()) return;
    if (ctx_.g.gFirmwareVersion >= 200)
        ShowDipSwitch();
    else
        ShowDipSwitchOld();
}

// ---- enable pairs and buttons ----

void frmDriveCfg::setPair(kit::ControlArray<kit::OptionButton>& pair, int index) {
    // A state that could not be read shows as neither option.
    if (index == TD3Routines::EnableOptionButtons::kNotRead)
        kit::selectNone(pair);
    else if (pair.contains(index))
        pair(index).setValue(true);
}

// The guard is raised before the option changes and drops on return, so the display follows the
// given state without optEnable_Click acting on it. An index that the pair does not have leaves it
// as it was.
void frmDriveCfg::setOptEnable(int16_t index) {
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    setPair(optEnable, index);
}

void frmDriveCfg::setOptSysEnable(int16_t index) {
    kit::ChangeGuard<int16_t> suppress(mSuppressClicks);
    setPair(optSysEnable, index);
}

void frmDriveCfg::optEnable_Click(int index) {
    if (mSuppressClicks || ctx_.g.gSuppressEvents) return;
    // On true, the clicked option is set once more, through the guarded setter so that this does
    // not count as another click.
    if (drivecfg::axisEnableClicked(int16_t(index))) setOptEnable(int16_t(index));
}

void frmDriveCfg::optSysEnable_Click(int index) {
    if (mSuppressClicks || ctx_.g.gSuppressEvents) return;
    if (drivecfg::systemEnableClicked(int16_t(index))) setOptSysEnable(int16_t(index));
}

void frmDriveCfg::pbtStop_Click() { drivecfg::stopClicked(); }
void frmDriveCfg::pbtSave_Click() { TD3Routines::SaveToDrive(); }
void frmDriveCfg::pbtExit_Click() { unload(); }

void frmDriveCfg::pbtTerminal_Click() {
    auto& g = ctx_.g;
    ctx_.shell.setBusy(true);
    ctx_.open(this, ids::frmTerminal, kNoPagePreset, [&] {
        ctx_.shell.setBusy(true);
        // The drive has to be identified first: the layout, the captions and the choice of switch
        // reader below all depend on the globals this refreshes.
        TD3Routines::IdentifyDrive();
        ArrangeFrames();
        if (g.gFirmwareVersion >= 200)
            SetDipLabels();
        else
            SetDipLabelsOld();
        if (g.gFirmwareVersion >= 200)
            ShowDipSwitch();
        else
            ShowDipSwitchOld();
        // ShowDriveInfo lists whatever lines arrive until a read fails, so remains of the terminal
        // session have to be gone before it starts.
        if (onLine()) CommLibrary::FlushSerialInput();
        ShowDriveInfo();
        ShowBusVoltage();
        if (g.gControllerType != kSercosDrive) ShowSerialNumber();
        ctx_.shell.setCaption(*this, kCaptionSuffix);
        ctx_.shell.setBusy(false);
    });
}

} // namespace tunedeck::configurator
