// The main window's amplifier and motor labels, and the off-line and demo modes with the
// device-type and motor-type menus that stand in for drive identification while no drive
// is reached. Off-line and in demo mode nothing here is sent to a drive.
#include "app/labels.h"
#include "app/main_window.h"
#include "kit/text.h"

#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/globals.h"
#include "comm/names.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/pointer.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator {

namespace {

Globals& G() { return globals(); }

// Globals and drive replies hold Windows-1252 bytes while the widgets hold QString, so label text
// passes through this pair.
QString fromBytes(const std::string& bytes) { return kit::fromCp1252(bytes); }
std::string toBytes(const QString& text) { return kit::toCp1252(text); }

void asyncEnable(int flag) {
    if (vqApi().VQAsyncEnableMessages) vqApi().VQAsyncEnableMessages(flag);
}

void hourglass(bool on) { kit::setMousePointer(on ? kit::MousePointer::Hourglass : kit::MousePointer::Default); }

bool offLineOrDemo() { return G().gCommMode == kOffLine || G().gCommMode == kDemo; }

} // namespace

// ---- labels ----

void frmTuneDeck3::UpdateAmplifierLabel() {
    // On-line the label is built from values read from the drive, otherwise from the brand and the
    // stored model. Under maker branding the model letter is worked out again on-line and kept in
    // gAmplifierModel; other brands keep the model they have.
    auto& g = G();
    if (g.gCommMode == kOnLine) {
        const bool maker = TD3Routines::IsMakerBranding(g.gCompanyName);
        if (maker) g.gAmplifierModel = TD3Routines::AmplifierModelLetter(g.gControllerType, g.gDriveFamily);
        std::string dicont, vbus;
        int16_t err = 0;
        CommLibrary::GetValue("DICONT", dicont, err, 0);
        err = 0;
        CommLibrary::GetValue("VBUS", vbus, err, 0);
        // A reply that is no number shows as a failed read's empty text does.
        for (std::string* reply : {&dicont, &vbus})
            if (!CommReplies::ParseVariableValue(*reply)) reply->clear();
        const std::string feedback = maker ? TD3Routines::FeedbackLetter(g.gFeedbackType) : std::string();
        lblAmp->setText(fromBytes(TD3Routines::AmplifierLabelOnLine(g.gAmplifierModel, feedback, dicont, vbus)));
    } else if (offLineOrDemo()) {
        lblAmp->setText(fromBytes(TD3Routines::AmplifierLabelOffLine(g.gCompanyName, g.gAmplifierModel)));
    }
}

// The label's text decides the family, and the picture and menu mark follow from it. On-line the
// text comes from the drive; off-line it is the example model of the marked family, so that model
// must map back to the same family in MotorFamilyOf, or the mark would move.
void frmTuneDeck3::UpdateMotorLabel() {
    auto& g = G();
    const auto& families = TD3Routines::MotorFamilies();
    if (g.gCommMode == kOnLine) {
        std::string text;
        int16_t err = 0;
        if (g.gControllerType == kSercosDrive || g.gControllerType == kVlscAxis)
            TD3Routines::GetSercosMotorName(err, text);
        else
            CommLibrary::GetValue("MOTOR", text, err, 0);
        // A failed read keeps the label, and with it the family.
        if (err == 0) lblMotor->setText(fromBytes(TD3Routines::MotorLabelFromName(text)));
    } else if (offLineOrDemo()) {
        // The first marked family wins; with none marked the label keeps its text and the family
        // is taken from that.
        for (int i = 0; i < TD3Routines::kMotorFamilyCount; ++i)
            if (mnuOptionsMotor[i]) {
                lblMotor->setText(QString::fromLatin1(families[i].exampleModel));
                break;
            }
    }
    // Used unchecked as an index into the families and the marks, so it has to lie between 0 and
    // kMotorFamilyCount - 1.
    const int16_t family = TD3Routines::MotorFamilyOf(toBytes(lblMotor->text()));
    // Clearing all marks before setting one keeps exactly one family marked.
    mnuOptionsMotor.fill(false);
    showPicture(*imgMotor, QString::fromLatin1(families[family].picture));
    mnuOptionsMotor[family] = true;
    syncMotorMarks();
    // The layouts fit the window before the drive's amplifier and motor labels and the
    // motor's picture are filled in; the window's width is theirs too, or it would take it
    // only at the next layout, from whichever screen had been opened.
    fitWindow();
}

// ---- mode menus ----

void frmTuneDeck3::UpdateModeMenus() {
    // Derives what the menus show from the mode, the brand, the controller count and the VLMC
    // mark, so it has to run after a change to any of these.
    auto& g = G();
    auto motorMenus = [&](bool on) {
        for (QAction* a : mnuOptionsMotorItems) a->setVisible(on);
        mnuLine2->setVisible(on);
    };
    auto hideDeviceTypes = [&] {
        for (QAction* a : {mnuVLTRB, mnuVLXRBAnalog, mnuVLMC, mnuVLSC, mnuQuark, mnuVLFRX, mnuLine3})
            a->setVisible(false);
    };
    if (offLineOrDemo()) {
        mnuOffLine->setChecked(g.gCommMode == kOffLine);
        mnuDemo->setChecked(g.gCommMode == kDemo);
        motorMenus(true);
        if (TD3Routines::IsMakerBranding(g.gCompanyName)) {
            mnuVLTRB->setVisible(true);
            mnuVLXRBAnalog->setVisible(true);
            mnuLine3->setVisible(true);
            // VLMC is offered when controllers were counted or the command line holds gOrbeltWord.
            // InitGlobals sets that to "ORBELT" and the search is case-sensitive, so "orbelt" does
            // not match.
            if (g.gNumControllers != 0 || g.gCommandLine.find(g.gOrbeltWord) != std::string::npos)
                mnuVLMC->setVisible(true);
        } else {
            hideDeviceTypes();
        }
    } else {
        mnuOffLine->setChecked(false);
        mnuDemo->setChecked(false);
        motorMenus(false);
        hideDeviceTypes();
    }
    // The VLMC mark counts as well as real controllers, so choosing that type off-line swaps
    // mnuComSet and mnuScan for mnuComSet2 even when the count is 0.
    const bool table = g.gNumControllers != 0 || mnuVLMC->isChecked();
    mnuComSet->setVisible(!table);
    mnuScan->setVisible(!table);
    mnuComSet2->setVisible(table);
    syncMotorMarks();
}

// Works as a toggle: an unchecked item enters off-line mode, a checked one leaves it through
// leaveOffLine. The display is rebuilt either way, after the mode change.
void frmTuneDeck3::mnuOffLine_Click() {
    auto& g = G();
    hourglass(true);
    if (!mnuOffLine->isChecked()) {
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        g.gCommMode = kOffLine;
        // Undone by asyncEnable(1) in leaveOffLine(false). Demo mode does not switch the messages
        // off, so leaving it does not switch them on.
        asyncEnable(0);  // device messages are no longer forwarded
    } else {
        leaveOffLine(false);
    }
    RebuildDisplay(true);
    hourglass(false);
}

void frmTuneDeck3::mnuDemo_Click() {
    auto& g = G();
    hourglass(true);
    if (!mnuDemo->isChecked()) {
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        g.gCommMode = kDemo;
    } else {
        // Only the card controllers count now; networked ones counted at start-up may be gone.
        int16_t count = 0;
        // If the entry is missing, count stays 0 and leaveOffLine takes the serial port route. The
        // new count has to be stored before that call, which chooses its route by it.
        if (vqApi().VQMCGetNumControllers) vqApi().VQMCGetNumControllers(&count);
        g.gNumControllers = count;
        leaveOffLine(true);
    }
    RebuildDisplay(true);
    hourglass(false);
}

// Back to on-line from off-line (demo false) or demo mode (true).
void frmTuneDeck3::leaveOffLine(bool demo) {
    auto& g = G();
    using dialogs::Buttons;
    using dialogs::Icon;
    // Controllers lead to the device table and return from this block; without any, the code below
    // opens the serial port and may scan for drives.
    if (g.gNumControllers != 0) {
        if (!demo) asyncEnable(1);
        if (g.gDevicesDefined != 0) {
            // The mode is set before the device handler is called, so that the handler already
            // runs on-line.
            g.gCommMode = kOnLine;
            cboDevice_Click();
            return;
        }
        const std::string first = demo ? "In order to take TUNEDECK from demo mode to interactive mode,"
                                       : "In order to take TUNEDECK from off-line to interactive mode,";
        dialogs::messageBox(first + "\r" +
                                "you must first set up a device table for communications.  TUNEDECK will\r"
                                "now take you to the Communications Setup screen, where you can set up\r"
                                "your system.",
                            Buttons::OK, Icon::None, "No Devices Defined");
        g.gCommMode = kOnLine;
        openScreen(ids::frmComSet3);
        // Tested again because the setup screen may have defined devices. If it did, the list is
        // refilled and its first entry selected; if not, the list is emptied so that no old entry
        // remains.
        if (g.gDevicesDefined != 0) {
            ctx_.shell.fillDeviceList(*cboDevice);
            if (cboDevice->listCount() > 0) cboDevice->setListIndex(0);
        } else {
            cboDevice->clearList();
        }
        return;
    }
    // Only the kComPortChangeSettings result opens the settings screen; after any other result the
    // code goes straight on to the scan decision.
    if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) == kComPortChangeSettings) openScreen(ids::frmComSet);
    bool scan = true;
    // The question is asked only when devices are already listed and gComActive is set; otherwise
    // the scan starts unasked. The hourglass is taken off while the user has to answer.
    if (cboDevice->listCount() != 0 && g.gComActive != 0) {
        hourglass(false);
        scan = dialogs::messageBox("Would you like to Scan for drives?", Buttons::YesNo, Icon::Question,
                                   "Communication Settings") == dialogs::Result::Yes;
        hourglass(true);
    }
    if (scan) {
        hourglass(true);
        openScreen(ids::frmScanDrv);
        repaint();
    }
}

void frmTuneDeck3::mnuOptionsMotor_Click(int16_t index) {
    auto& g = G();
    // On-line the drive names its own motor, so a choice from the menu is ignored. The range check
    // guards the array write below.
    if (g.gCommMode == kOnLine || index < 0 || index >= TD3Routines::kMotorFamilyCount) return;
    mnuOptionsMotor.fill(false);
    mnuOptionsMotor[index] = true;
    syncMotorMarks();
    // Families 6 and 7 give motor type 2 unless the amplifier type is 1: index 6 with amplifier
    // type 2 gives 2, with amplifier type 1 it gives 0, and index 3 gives 0 with either.
    g.gMotorType = ((index == 6 || index == 7) && g.gAmplifierType != 1) ? 2 : 0;
    // Has to follow the marking, since off-line the label is taken from the marked family.
    UpdateMotorLabel();
}

namespace {
// Tests the same two families as mnuOptionsMotor_Click, so that a change of device type can work
// out gMotorType from the mark already set.
bool linearMarked(const TD3Routines::MotorMenu& marks) { return marks[6] || marks[7]; }
} // namespace

// The pattern of all six device-type handlers: ignored on-line, where the type is not the user's
// to choose; only a menu refresh when the type is already marked; otherwise mark, globals, layout,
// diagram and menus, in that order.
void frmTuneDeck3::mnuVLTRB_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuVLTRB->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuVLTRB);
    g.gControllerType = kSerialDrive;
    g.gAmplifierType = 1;
    ctx_.shell.selectHelpFile();
    g.gFirmwareVersion = 121;
    // Amplifier type 1 goes with motor type 0 whichever family is marked, the same rule as in
    // mnuOptionsMotor_Click.
    g.gMotorType = 0;
    SetupSerialLayout();
    ShowOpmodeDiagram(TD3Routines::GetOpMode());
    UpdateModeMenus();
}

void frmTuneDeck3::mnuVLXRBAnalog_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuVLXRBAnalog->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuVLXRBAnalog);
    g.gControllerType = kSerialDrive;
    g.gAmplifierType = 2;
    ctx_.shell.quitHelp();
    g.gFirmwareVersion = 350;
    // Worked out again because the previous type may have forced 0: with family 6 marked,
    // mnuVLTRB_Click sets 0, and changing to this type brings back 2.
    g.gMotorType = linearMarked(mnuOptionsMotor) ? 2 : 0;
    SetupSerialLayout();
    ShowOpmodeDiagram(TD3Routines::GetOpMode());
    UpdateModeMenus();
}

void frmTuneDeck3::mnuVLFRX_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuVLFRX->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuVLFRX);
    g.gControllerType = kSerialDrive;
    g.gDriveFamily = 1;
    // Amplifier type 0 together with drive family 1 tells this type from the other serial drives,
    // which share its layout call.
    g.gAmplifierType = 0;
    ctx_.shell.selectHelpFile();
    g.gFirmwareVersion = 350;
    SetupSerialLayout();
    ShowOpmodeDiagram(TD3Routines::GetOpMode());
    UpdateModeMenus();
}

void frmTuneDeck3::mnuQuark_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuQuark->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuQuark);
    g.gControllerType = kSerialDrive;
    // The amplifier type and firmware number equal those of mnuVLXRBAnalog_Click; the drive family
    // is what this handler sets in addition.
    g.gDriveFamily = 2;
    g.gAmplifierType = 2;
    ctx_.shell.selectHelpFile();
    g.gFirmwareVersion = 350;
    g.gMotorType = linearMarked(mnuOptionsMotor) ? 2 : 0;
    SetupSerialLayout();
    ShowOpmodeDiagram(TD3Routines::GetOpMode());
    UpdateModeMenus();
}

void frmTuneDeck3::mnuVLMC_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuVLMC->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuVLMC);
    g.gControllerType = kSercosDrive;
    g.gAmplifierType = 2;
    ctx_.shell.selectHelpFile();
    g.gFirmwareVersion = 350;
    // The VLSC handler writes its own caption to this same menu item, so each of the two has to
    // set the text anew.
    mnuSercos->setText(QStringLiteral("VELTRA MC Properties"));
    SetupSercosLayout();
    ShowControllerDiagram(TD3Routines::GetMcOpMode());
    // Reads the VLMC mark, so the communication entries change over here even without a
    // controller.
    UpdateModeMenus();
}

void frmTuneDeck3::mnuVLSC_Click() {
    auto& g = G();
    if (g.gCommMode == kOnLine) return;
    if (mnuVLSC->isChecked()) return UpdateModeMenus();
    markDeviceType(mnuVLSC);
    g.gControllerType = kVlscAxis;
    g.gAmplifierType = 2;
    ctx_.shell.selectHelpFile();
    g.gFirmwareVersion = 350;
    mnuSercos->setText(QStringLiteral("VELTRA SC Properties"));
    // Has its own layout but shares the controller diagram with VLMC. Its mark does not count as a
    // device table in UpdateModeMenus.
    SetupVlscLayout();
    ShowControllerDiagram(TD3Routines::GetMcOpMode());
    UpdateModeMenus();
}

void frmTuneDeck3::registerModeCommands() {
    addCommand(QStringLiteral("mnuOffLine"), [this] { mnuOffLine_Click(); });
    addCommand(QStringLiteral("mnuDemo"), [this] { mnuDemo_Click(); });
    // Each family gets its own command name, such as "mnuOptionsMotor(6)". The index is captured
    // by value, since a command run after the loop could not use a reference to i.
    for (int16_t i = 0; i < TD3Routines::kMotorFamilyCount; ++i)
        addCommand(QStringLiteral("mnuOptionsMotor(%1)").arg(i), [this, i] { mnuOptionsMotor_Click(i); });
    addCommand(QStringLiteral("mnuVLTRB"), [this] { mnuVLTRB_Click(); });
    addCommand(QStringLiteral("mnuVLXRBAnalog"), [this] { mnuVLXRBAnalog_Click(); });
    addCommand(QStringLiteral("mnuVLFRX"), [this] { mnuVLFRX_Click(); });
    addCommand(QStringLiteral("mnuQuark"), [this] { mnuQuark_Click(); });
    addCommand(QStringLiteral("mnuVLMC"), [this] { mnuVLMC_Click(); });
    addCommand(QStringLiteral("mnuVLSC"), [this] { mnuVLSC_Click(); });
}

} // namespace tunedeck::configurator
