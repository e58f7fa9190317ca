// The terminal's device switch and its Communications menu and device button.
#include "terminal/frmTerminal.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "connection/frmScanDrv.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/screen.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

namespace tunedeck::configurator {

namespace {

namespace dlg = tunedeck::dialogs;
// The product type that sends cboDevice_Click down its controller branch. Other values take the
// serial branch, and so does the 0 used when the library has no VQGetDeviceProductType.
constexpr int16_t kProductAxisBehindController = 2;

// The entry point is tested before the call because vqApi() hands out function pointers that may
// be null; the request is then dropped without a message.
void asyncMessages(int16_t on) {
    const VqApi& api = vqApi();
    if (api.VQAsyncEnableMessages) api.VQAsyncEnableMessages(on);
}

void box(const std::string& text, const std::string& title, dlg::Icon icon = dlg::Icon::None) {
    dlg::MessageBoxRequest r;
    r.text = text;
    r.title = title;
    r.icon = icon;
    dlg::messageBox(r);
}

} // namespace

// Runs when the user picks an entry and is also called directly by modeCommand and
// pbtSetDevice_Click, to bring the line up for the entry already showing. The globals are set to
// the picked entry first, because the calls below talk to gCurrentDevice; they are put back at the
// end if the switch was refused.
void frmTerminal::cboDevice_Click() {
    auto& g = ctx_.g;
    // Filling or resetting the list in code raises the same event, so these flags keep such
    // changes from opening ports or querying a device.
    if (mLoading || g.gSuppressEvents != 0 || kit::eventsSuppressed()) return;
    if (g.gCommMode != kOnLine) return focusBox();
    kit::HourglassPointer busy;
    const int selected = cboDevice->listIndex();
    if (selected >= 0) {
        // The list item carries the device handle as 32 bits. Going through uint32_t keeps a
        // handle with its top bit set from being sign-extended. With no entry selected (-1) the
        // current device and name stay as they were.
        g.gCurrentDevice = static_cast<VQHANDLE>(static_cast<uint32_t>(cboDevice->itemData32(selected)));
        g.gCurrentAxisName = terminal::AxisNameOfEntry(vbrt::Utf8ToCp1252(cboDevice->list(selected).toUtf8().toStdString()));
    }
    const VqApi& api = vqApi();
    const int16_t product = api.VQGetDeviceProductType ? api.VQGetDeviceProductType(g.gCurrentDevice) : 0;
    // A refused switch goes back to the previous entry once; when that is refused as well
    // the terminal stays where it is, without a further round of refusals.
    auto refuse = [&] {
        // setListIndex runs this handler again for the previous entry, with mSwitchDepth at 1.
        // With entry 0 current and entry 2 refused, the nested run tries 0; if that is refused
        // too, this test ends it. An entry that is itself the last good one has nothing to go back
        // to.
        if (mSwitchDepth > 0 || selected == mLastDeviceIndex) return;
        ++mSwitchDepth;
        cboDevice->setListIndex(mLastDeviceIndex);
        --mSwitchDepth;
    };
    if (product == kProductAxisBehindController) {
        std::string reply;
        int16_t err = 0;
        CommLibrary::GetControllerValue("?VER", reply, err, 0);
        // Both tests must hold: the reply names a VLSC and the query ended without error. An error
        // leads to the connection message, while a good reply from anything else leads to the VLMC
        // message.
        if (vbrt::UCase(reply).find("VLSC") != std::string::npos && err == 0) {
            TD3Routines::IdentifyDrive();
            setText("");
            CommLibrary::ShowTerminalPrompt();
            // Set on success alone, since refuse() and the restoring step at the end take this
            // index as the axis the terminal can return to.
            mLastDeviceIndex = selected;
        } else if (err != 0) {
            box("Can not connect to selected Device", "Communication Error");
            refuse();
        } else {
            box("You are attempting to select a VLMC axis, which cannot be done on the Terminal Screen.",
                "You Can't Select a VLMC Axis.");
            refuse();
            ShowCommStatus();
            if (g.Comm1.portOpen()) g.Comm1.setInBufferCount(0);
        }
        // Reached after a refusal too, and then after any nested run for the previous entry, so
        // messages end up on whenever the picked product is a controller axis.
        asyncMessages(1);
    } else {
        // A serial drive is spoken to directly over the port, so the controller library's
        // asynchronous messages are turned off before the port is opened.
        asyncMessages(0);
        if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) != 0) {
            box("Failed to Open COM" + std::to_string(g.gComPort), "Communication Error", dlg::Icon::Critical);
            // A port that won't open takes the terminal off-line; the prompt below is still shown,
            // now for that mode.
            g.gCommMode = kOffLine;
        } else {
            const std::string entry = selected >= 0 ? vbrt::Utf8ToCp1252(cboDevice->list(selected).toUtf8().toStdString()) : std::string();
            const int address = terminal::MultidropAddress(entry);
            // With an address outside 0 to 31 the port is open but no drive is picked or
            // identified, the box keeps its text and mLastDeviceIndex stays.
            if (address >= 0 && address <= 31) {
                // The drive is selected by its address character, as everywhere else; a drive
                // that answers its selection late is waited for and asked again before it is
                // said silent. What the user does meanwhile acts once the pick and its boxes
                // are done, not lost under them.
                kit::InputHeldUntilDone heldUntilDone;
                // Starts at -1 so that a silent line can't be mistaken for a drive at address 0.
                int16_t found = -1, timedOut = 0;
                CommLibrary::PickSerialDrive(static_cast<int16_t>(address), found, timedOut, 1);
                if (found == address) {
                    TD3Routines::IdentifyDrive();
                    setText("");
                    mLastDeviceIndex = selected;
                    CommLibrary::FlushSerialInput();
                }
            }
        }
        CommLibrary::ShowTerminalPrompt();
    }
    // The axis the terminal really talks to is the one last switched to.
    if (mLastDeviceIndex >= 0 && mLastDeviceIndex < cboDevice->listCount() && cboDevice->listIndex() != selected) {
        // Reached when the list no longer shows the entry this run began with, as after a refusal.
        // If 2 was picked and refused and the list is back at 0, the globals set above would
        // otherwise still name entry 2.
        const int at = mLastDeviceIndex;
        g.gCurrentDevice = static_cast<VQHANDLE>(static_cast<uint32_t>(cboDevice->itemData32(at)));
        g.gCurrentAxisName = terminal::AxisNameOfEntry(vbrt::Utf8ToCp1252(cboDevice->list(at).toUtf8().toStdString()));
    }
    txtTerm->setFocus();
}

// Shared by Off-Line and Demo. Choosing an unmarked mode enters it; choosing the marked one leaves
// it for on-line, by way of the setup screen when no device table is defined.
void frmTerminal::modeCommand(QAction* item, int16_t mode) {
    auto& g = ctx_.g;
    // The action has toggled its own mark already: its state before the click is the opposite.
    const bool wasChecked = !item->isChecked();
    item->setChecked(wasChecked);
    if (!wasChecked) {
        // The port is closed before the mode changes, so neither off-line nor demo holds it open.
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        g.gCommMode = mode;
        if (mode == kOffLine) asyncMessages(0);
        CommLibrary::ShowTerminalPrompt();
    } else if (g.gDevicesDefined == 1) {
        g.gCommMode = kOnLine;
    } else {
        box("In order to take TUNEDECK from off-line to interactive mode,\r"
            "you must first set up a device table for communications.  TUNEDECK will\r"
            "now take you to the Communications Setup screen, where you can set up\r"
            "your system.",
            "No Devices Defined");
        mnuCommScan_Click();
        // Cancelling the setup screen leaves the mode as that screen left it.
        if (g.gComSetCancelled != 1) g.gCommMode = kOnLine;
        if (mode == kOffLine && g.gNumControllers > 0) asyncMessages(1);
    }
    ShowCommStatus();
    // On-line this opens the line again for the current entry; in the other modes it returns after
    // giving the box the focus.
    cboDevice_Click();
    focusBox();
}

void frmTerminal::mnuCommOffLine_Click() { modeCommand(mnuCommOffLine, kOffLine); }
void frmTerminal::mnuCommDemo_Click() { modeCommand(mnuCommDemo, kDemo); }

// Follows the setup screen. Nothing happens after a cancel or outside on-line mode; with
// gComActive at 0 the scan screen opens without asking, otherwise the user decides.
void frmTerminal::afterScanQuestion() {
    auto& g = ctx_.g;
    if (g.gComSetCancelled == 1 || g.gCommMode != kOnLine) return;
    bool scan = g.gComActive == 0;
    if (!scan) {
        dlg::MessageBoxRequest r;
        r.text = "Would you like to Scan for drives?";
        r.title = "Communication Settings";
        r.buttons = dlg::Buttons::YesNo;
        r.icon = dlg::Icon::Question;
        scan = dlg::messageBox(r) == dlg::Result::Yes;
    }
    if (scan) ctx_.open(this, ids::frmScanDrv);
    repaint();
}

void frmTerminal::mnuCommScan_Click() {
    auto& g = ctx_.g;
    // Kept so that a new prompt is written below only if the setup changed the mode.
    const int16_t before = g.gCommMode;
    if (g.gNumControllers <= 0) {
        ctx_.open(this, ids::frmComSet);
        afterScanQuestion();
    } else {
        ctx_.open(this, ids::frmComSet3);
        if (g.gDevicesDefined != 0) {
            TD3Routines::FillDeviceCombo();
            FillDeviceList();
            if (cboDevice->listCount() > 0) cboDevice->setListIndex(0);
        } else {
            cboDevice->clearList();
        }
    }
    if (g.gCommMode != before) CommLibrary::ShowTerminalPrompt();
    ShowCommStatus();
    setWindowTitle(QString::fromUtf8(vbrt::Cp1252ToUtf8(g.gCaptionString + " Terminal")));
    focusBox();
}

void frmTerminal::mnuScan_Click() {
    auto& g = ctx_.g;
    kit::setMousePointer(kit::MousePointer::Hourglass);
    // With the port closed the user first gets the setup screen; the mode tests that follow
    // therefore judge what was chosen there.
    if (!g.Comm1.portOpen()) ctx_.open(this, ids::frmComSet);
    if (g.gCommMode == kOffLine) {
        box("In order to scan, you must select a COM port.  You selected OFF-LINE mode.", g.gCaptionString);
    } else if (g.gCommMode == kDemo) {
        box("In order to scan, you must select a COM port.  You selected DEMO mode.", g.gCaptionString);
    } else {
        ctx_.open(this, ids::frmScanDrv);
    }
    TD3Routines::IdentifyDrive();
    CommLibrary::FlushSerialInput();
    if (g.gCommMode == kOnLine) {
        CommLibrary::ShowTerminalPrompt();
        mnuCommOffLine->setChecked(false);
    }
    focusBox();
}

void frmTerminal::pbtSetDevice_Click() {
    auto& g = ctx_.g;
    if (g.gNumControllers != 0) {
        ctx_.open(this, ids::frmComSet3);
        if (g.gComSetCancelled == 1) return focusBox();
        if (g.gDevicesDefined != 0) {
            TD3Routines::FillDeviceCombo();
            FillDeviceList();
            ShowCommStatus();
        } else {
            g.gCommMode = kOffLine;
        }
        // The list may have been refilled, so the old index could point at a different axis. With
        // 0 here, a refused first entry counts as the last one and refuse() does not try to go
        // back.
        mLastDeviceIndex = 0;
        if (cboDevice->listCount() == 0) cboDevice_Click();
        else if (cboDevice->listIndex() != 0) cboDevice->setListIndex(0);
        else cboDevice_Click();  // already the first entry: the switch runs for it all the same
        mLastDeviceIndex = cboDevice->listIndex();
    } else {
        ctx_.open(this, ids::frmComSet);
        afterScanQuestion();
        cboDevice_Click();
    }
    focusBox();
}

} // namespace tunedeck::configurator
