/*
 * Asks for the drive's bus voltage in a dialog and sends the answer as a single VBUS command.
 * Loading reads the present voltage and the motor screen's two descriptions and selects an option
 * from them. OK turns that option, or the typed text, into a value, asks first when motor and
 * voltage disagree, then sends and closes. The descriptions are kept from loading for that check,
 * so Form_Load has to run before cmdOK_Click.
 */
#include "motor/drive/frmVBusInput.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "kit/text.h"
#include "kit/uiform.h"
#include "motor/drive/drive_rules.h"
#include "motor/drive/screen_common.h"
#include "platform/dialogs.h"

#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>

namespace tunedeck::configurator {

namespace {

// The motor screen's text box of this name while that screen is open, else "".
std::string motorScreenText(const char* name) {
    QWidget* motor = kit::findOpenScreen(ids::frmMotrCfg3.qname());
    if (!motor) return {};
    auto* box = motor->findChild<QLineEdit*>(QString::fromLatin1(name));
    return box ? kit::toCp1252(box->text()) : std::string();
}

} // namespace

frmVBusInput::frmVBusInput(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optvbus", optvbus);
    // A fixed border with the close box alone.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Set before the first option is selected below, so that later choices enable or grey the text
    // box through optVBUS_Click.
    optvbus.Click = [this](int i) { optVBUS_Click(i); };
    connect(cmdOK, &QAbstractButton::clicked, this, [this] { cmdOK_Click(); });
    txtVBUS->installEventFilter(this);
    drivecfg::showOtherVoltageBox(*txtVBUS, false);
    optvbus(0).setValue(true);
}

void frmVBusInput::Form_Load() {
    std::string reply;
    int16_t err = 0;
    CommLibrary::GetValue("VBUS", reply, err, 0);
    familyDesc_ = motorScreenText("txtFamilyDesc");
    modelDesc_ = motorScreenText("txtModelDesc");
    // A reply that is no number is a failed read.
    const bool read = err == 0 && CommReplies::ParseVariableValue(reply).has_value();
    // A failed read is passed as nullptr: the motor's description may still decide, otherwise
    // option 0 (325 V) is chosen.
    const int option = drivecfg::busDialogPreselection(familyDesc_, modelDesc_, read ? &reply : nullptr);
    optvbus(option).setValue(true);
}

void frmVBusInput::Form_Activate() { ctx_.shell.setBusy(false); }

void frmVBusInput::optVBUS_Click(int index) { drivecfg::showOtherVoltageBox(*txtVBUS, index == 2); }

int frmVBusInput::txtVBUS_KeyPress(int keyAscii) {
    if (keyAscii != 13) return keyAscii;
    drivecfg::takeOtherVoltage(*txtVBUS);
    return 0;
}

bool frmVBusInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtVBUS && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and the keypad's Enter count alike; returning true stops the key here, so it is
        // not handled a second time.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            txtVBUS_KeyPress(13);
            return true;
        }
    }
    return kit::Screen::eventFilter(watched, event);
}

void frmVBusInput::cmdOK_Click() {
    std::string value;
    // The indexes do not follow the voltages: 1 is 160, 0 is 325, 3 is 540, 4 is 680, and what
    // remains is the typed value.
    if (optvbus(1).value()) {
        value = "160";
    } else if (optvbus(0).value()) {
        value = "325";
    } else if (optvbus(3).value()) {
        value = "540";
    } else if (optvbus(4).value()) {
        value = "680";
    } else {
        // A typed voltage that is no number is said at once, before any other question.
        const auto typed = drivecfg::takeOtherVoltage(*txtVBUS);
        // The dialog stays open with the refused text selected, and nothing has been sent.
        if (!typed) return;
        value = *typed;
    }
    const std::string mismatch =
        drivecfg::voltageMismatchLine(familyDesc_, modelDesc_, kit::selectedIndex(optvbus));
    if (!mismatch.empty() &&
        dialogs::messageBox(mismatch + "\rThis could SEVERELY affect drive performance.\rAre you sure?",
                            dialogs::Buttons::YesNo, dialogs::Icon::Question,
                            "Drive Voltage Selection") != dialogs::Result::Yes)
        return;
    int16_t err = 0;
    CommLibrary::SendCommand("VBUS=" + value, err, 1);
    unload();
}

} // namespace tunedeck::configurator
