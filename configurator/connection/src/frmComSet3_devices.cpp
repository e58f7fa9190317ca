// The Device Explorer's commands that put devices into the tree: by hand (a COM port, a
// controller card, a SERCOS drive under a controller, a serial drive under a COM port) and by
// the scans (controller cards, Ethernet controllers, the dial-up controller, the drives of a
// SERCOS ring, the drives on a COM port). They change the tree only; OK turns it into the
// device API's list. The exceptions are the drive address that Add Sercos Drive may write
// into the controller and the ring settings the ring scan leaves in it.
#include "connection/frmComSet3.h"
#include "explorer_text.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/pointer.h"
#include "kit/typed_number.h"
#include "platform/dialogs.h"
#include "platform/vbrt.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tunedeck::configurator {

namespace dlg = tunedeck::dialogs;
using namespace explorer;

namespace {

// The numeric value of a text as the program reads numbers (leading number, 0 when none).
double value(const std::string& text) { return vbrt::Val(text); }

// A typed drive address: the whole answer is one number of at most two characters ("3x" is
// no address 3); nothing for any other answer.
std::optional<double> typedAddress(const std::string& answer) {
    // Length is tested before the text is read, so "031" is refused although it would read as 31.
    // The range is left to the callers, because a SERCOS drive takes 1 to 31 and a serial drive 0
    // to 31.
    if (answer.size() > 2) return std::nullopt;
    return kit::typedNumber(answer);
}

// A number with its sign position: one leading blank before a value of 0 or more.
std::string signed_(double v) { return vbrt::Str(v); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The names of an axis list, split at every ",", taken unchanged; the text after the last
// comma is the last name, so an empty list gives one empty name.
std::vector<std::string> splitNames(const std::string& list) {
    // For "A1,A2" the loop finds the comma at 2, stores "A1" and moves from to 3; no further comma
    // is found, so the rest, "A2", is stored after the loop. Blanks around a name stay part of it.
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(list.substr(from, comma - from));
    names.push_back(list.substr(from));
    return names;
}

} // namespace

// The counters are static, so they outlive the form and are shared by its instances. Callers turn
// a 0 into 1 before the first use and count up after each node added, which keeps the keys built
// from them from repeating within a run of the program.
frmComSet3::RunningNumbers& frmComSet3::runningNumbers() {
    static RunningNumbers numbers;
    return numbers;
}

// ---------------------------------------------------------------------------------------
// Controllers for this screen's commands

VQHANDLE frmComSet3::nodeController(const kit::TreeNode* node, const char* name, bool& owned) {
    // Cleared first, so that each return that opens nothing tells the caller there is nothing to
    // destroy. Only a handle created below becomes the caller's to release.
    owned = false;
    // A live handle is preferred to a second connection to the same controller, and it must stay
    // open after the caller is done with it.
    if (VQHANDLE h = keyHandle(node)) return h;
    const VqApi& api = vqApi();
    // A node without a usable address gives handle 0, as a failed creation does; callers have to
    // cope with 0.
    auto address = controllerAddress(node);
    if (!address || !api.VQCreateController) return 0;
    // Opened as the node names its controller: its card, or its Ethernet address.
    VQHANDLE h = api.VQCreateController(3, name, address->commType, address->card, address->descriptor.c_str());
    owned = h != 0;
    return h;
}

// Like nodeController, but the way of opening comes from mScanKind (4 for a card, 5 for Ethernet),
// which the scan buttons set before they start the scan, and not from the node's own address.
VQHANDLE frmComSet3::ringScanController(const kit::TreeNode* node, bool& owned) {
    owned = false;
    if (VQHANDLE h = keyHandle(node)) return h;
    const VqApi& api = vqApi();
    if (!api.VQCreateController) return 0;
    VQHANDLE h = 0;
    if (mScanKind == 4) {
        // Only nodes from the card scan have an entry in mCardOf. A node scanned as card 2 opens
        // card 2; a node added by hand finds no entry and opens card 1.
        auto it = mCardOf.find(node->key());
        const int16_t card = it != mCardOf.end() && it->second > 0 ? it->second : 1;
        h = api.VQCreateController(3, "NewController", 4, card, "");
    } else if (mScanKind == 5) {
        // The Ethernet address is taken from the node's visible text, so the wording of those
        // nodes matters here. With no descriptor nothing is opened and the handle stays 0.
        const std::string d = ethernetDescriptor(str(node->text()));
        if (!d.empty()) h = api.VQCreateController(3, "NewController", 5, 1, d.c_str());
    }
    owned = h != 0;
    return h;
}

// Removes the controller nodes of one connection kind, 4 for cards or 5 for Ethernet, and leaves
// the other kind in the tree.
void frmComSet3::removeControllerNodes(int commType) {
    // Removing a node changes the list being walked, so the walk stops after each removal and
    // starts again. Three matching nodes take four passes, the last of which finds nothing and
    // ends the loop.
    for (bool again = true; again;) {
        again = false;
        for (auto* n : tvwDevTable->nodes()) {
            // Controller tags are "3340" or "3350": the digit at position 0 marks a controller and
            // the digit at position 2 is its connection kind. Tags written elsewhere in this code
            // must keep those positions.
            if (digitAt(n->tag(), 0) == 3 && digitAt(n->tag(), 2) == commType) {
                // The card entry goes first because its key is read from the node, which must not
                // be used once it has been removed.
                mCardOf.erase(n->key());
                tvwDevTable->remove(n);
                again = true;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Adding devices by hand

void frmComSet3::mnuDevicesAddCommPort_Click(int index) {
    // One string, such as "COM3", serves as key, text and tag. mnuDevicesAddSerialDrive_Click
    // later recognises the port by "COM" in the tag and takes the digit after it.
    const QString key = "COM" + QString::number(index);
    for (auto* n : tvwDevTable->nodes()) {
        if (n->key() != key) continue;
        dlg::messageBox("Note:  the Device Explorer already contains an entry for " + str(key), dlg::Buttons::OK,
                        dlg::Icon::Information, "COM Port Already Exists in Device Explorer");
        return;
    }
    tvwDevTable->add("", key, key, "comicon")->setTag(key);
    mTreeChanged = 1;
}

void frmComSet3::mnuDevicesAddController_Click() {
    auto& numbers = runningNumbers();
    // A counter at 0 has not been used yet; numbering starts at 1.
    if (numbers.controller == 0) numbers.controller = 1;
    const VqApi& api = vqApi();
    int16_t n = 0;
    if (!api.VQMCGetNumControllers || api.VQMCGetNumControllers(&n) != VQ_SUCCESS) n = 0;
    // The count label is compared with the number of cards the API reports. With 2 cards and 1
    // controller in the tree no question is asked; with 2 in the tree it is. If the number can't
    // be read, n is 0 and even the first controller brings the question.
    if (value(str(lblControllerCount->text())) >= n) {
        const std::string cr = kCr;
        const std::string text = "Note:  your system only contains" + signed_(n) + " controller(s)." + cr + cr +
                                 "Adding a controller to the Device Explorer would exceed that number." + cr +
                                 "Therefore, unpredictable behaviors may result when you try to communicate" + cr +
                                 "with the new controller." + cr + cr +
                                 "Would you like to add the new controller anyway?";
        if (dlg::messageBox(text, dlg::Buttons::YesNo, dlg::Icon::Question, "Too Many Controllers") != dlg::Result::Yes)
            return;
    }
    const QString number = QString::number(numbers.controller);
    // Hand-added controllers stand for card 1 (no entry in mCardOf).
    tvwDevTable->add("", "MC" + number, "VELTRA  " + number, "mcicon3")->setTag("3340");
    // Counted up only once the node is in the tree, so answering No above uses up no number.
    ++numbers.controller;
    mTreeChanged = 1;
    CountDevices();
}

void frmComSet3::mnuDevicesAddSercosDrive_Click() {
    const VqApi& api = vqApi();
    const std::string cr = kCr;
    const std::string cannot = "Cannot add an axis here";
    if (tvwDevTable->nodeCount() == 0) {
        dlg::messageBox("Error:  you must first add a controller before you can add a Sercos axis.", dlg::Buttons::OK,
                        dlg::Icon::None, cannot);
        return;
    }
    kit::TreeNode* node = tvwDevTable->selectedNode();
    // Only controller tags begin with "3"; a drive or a COM port can't be the parent of a SERCOS
    // axis.
    if (!node || node->tag().left(1) != "3") {
        dlg::messageBox("Error:  you must first select a controller in order to add a Sercos axis.", dlg::Buttons::OK,
                        dlg::Icon::None, cannot);
        return;
    }
    const int c = node->childCount();
    // The node's own controller: its live handle, else a temporary one opened as the node
    // names it (its card or its Ethernet address), destroyed on every way out.
    bool owned = false;
    const VQHANDLE mc = nodeController(node, "TempController", owned);
    // A local object does the cleanup because the dialogs below have many early returns. A live
    // handle arrives with owned false and is left open.
    struct Finish {
        VQHANDLE h;
        bool owned;
        ~Finish() {
            if (owned && vqApi().VQDestroyDevice) vqApi().VQDestroyDevice(h);
        }
    } finish{mc, owned};

    std::string reply;
    // A query that fails counts as 0 axes, and since c is never below 0 the test that follows then
    // refuses the axis, even under a controller with no drives. Nothing below runs unless the
    // controller has reported room for another axis.
    const double m = ask(mc, "?system.numberaxes", 150, reply) ? value(reply) : 0;
    if (c >= m) {
        dlg::messageBox("Error:  there are already " + signed_(c) + " axes defined under this controller, and it is limited to " +
                            signed_(m) + " axes, so you can't add another axis.",
                        dlg::Buttons::OK, dlg::Icon::None, cannot);
        return;
    }

    // The name: any text the axis-name box holds (a plain substring test), unused under
    // this controller.
    std::string name;
    // Each rejected name offers OK to type again and Cancel to give up; an empty answer also gives
    // up. Nothing in the tree or the controller has been changed at this point.
    for (;;) {
        name = dlg::inputBox("Enter the name of the axis you're adding to the Device Explorer.  The names must match one "
                             "of the axis names Shown in the " + std::string(kQ) +
                                 "Valid Axis Names for Selected Controller" + kQ + " box.",
                             "Enter the Axis Name");
        if (name.empty()) return;
        if (upper(str(txtAxisList->toPlainText())).find(upper(name)) == std::string::npos) {
            if (dlg::messageBox("You must enter an axis name that matches a name from the list shown in the " +
                                    std::string(kQ) + "Valid Axis Names for Selected Controller" + kQ + " box.",
                                dlg::Buttons::OKCancel, dlg::Icon::None, "Invalid Axis Name") == dlg::Result::OK)
                continue;
            return;
        }
        // Both sides are put in upper case, so "a1" counts as a duplicate of "A1". Only this
        // controller's drives are looked at; the same name may stand under another controller.
        bool used = false;
        for (auto* child : node->children())
            if (upper(str(child->text())) == upper(name)) used = true;
        if (used) {
            if (dlg::messageBox("Error:  you entered an axis name " + std::string(kQ) + name + kQ +
                                    ", and that axis name is already used for this controller.",
                                dlg::Buttons::OKCancel, dlg::Icon::None, "Invalid Axis Name") == dlg::Result::OK)
                continue;
            return;
        }
        break;
    }

    // The drive address the controller holds for the axis, confirmed or entered.
    if (ask(mc, "?" + name + ".dadd", 150, reply)) {
        const double a = value(reply);
        // Address 0 means none is assigned yet, so there is nothing to confirm and the user goes
        // straight to typing one.
        bool enter = a == 0;
        if (!enter) {
            auto r = dlg::messageBox("This axis has an address of" + signed_(a) +
                                         " assigned to it in the VELTRA MC.  Is this correct?  Click Yes if this is "
                                         "correct, No if you would like to change the address, or Cancel if you don't "
                                         "want to add this axis to the controller.",
                                     dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Is This the Correct Drive Address?");
            // Cancel drops the axis altogether, whereas No keeps it and goes on to ask for a new
            // address.
            if (r == dlg::Result::Cancel) return;
            enter = r == dlg::Result::No;
        }
        if (enter) {
            for (;;) {
                const std::string answer = dlg::inputBox(
                    "Enter the address of the drive you're adding to this controller." + cr + cr +
                        "The address must be a number between 1 and 31, and it must match the address specified by "
                        "the DIP switches on top of the drive." + cr + cr +
                        "NOTE THAT TUNEDECK WILL ASSIGN THE ADDRESS TO THIS AXIS IN THE VELTRA MC.",
                    "Enter the Drive Address");
                if (answer.empty()) return;
                const auto typed = typedAddress(answer);
                // An unreadable answer becomes 0, which lies below the lowest address allowed
                // here.
                const double v = typed.value_or(0);
                if (!typed || v < 1 || v > 31) {
                    if (dlg::messageBox("You must enter a drive address between 1 and 31.", dlg::Buttons::OKCancel,
                                        dlg::Icon::None, "Invalid Drive Address") == dlg::Result::OK)
                        continue;
                    return;
                }
                // signed_ puts a blank before the number, so address 7 for axis A1 is sent as
                // "A1.dadd= 7". A failed write is only reported: the button pressed in that
                // message is not looked at, the loop ends and the axis is still added.
                const std::string command = name + ".dadd=" + signed_(v);
                if (!mc || !api.VQExecuteCmd || api.VQExecuteCmd(mc, command.c_str()) != VQ_SUCCESS)
                    dlg::messageBox("TUNEDECK was unable to assign the address you specified to this axis in the VELTRA MC.",
                                    dlg::Buttons::OKCancel, dlg::Icon::None, "Couldn't Set Drive Address in the MC");
                break;
            }
        }
    }

    auto& numbers = runningNumbers();
    if (numbers.sercosDrive == 0) numbers.sercosDrive = 1;
    // The key comes from the running number and not from the axis name, because the same name can
    // occur under several controllers while keys have to differ across the tree.
    auto* n = tvwDevTable->add(node->key(), "SercosDrive" + QString::number(numbers.sercosDrive), q(name), "vlicon");
    n->setTag("1230");
    ++numbers.sercosDrive;
    tvwDevTable->ensureVisible(n);
    mTreeChanged = 1;
    CountDevices();
}

void frmComSet3::mnuDevicesAddSerialDrive_Click() {
    const std::string cr = kCr;
    const std::string cannot = "Cannot add an axis here";
    if (tvwDevTable->nodeCount() == 0) {
        dlg::messageBox("Error:  you must first add a COM Port to the Device Explorer before you can add a serial axis.",
                        dlg::Buttons::OK, dlg::Icon::None, cannot);
        return;
    }
    kit::TreeNode* node = tvwDevTable->selectedNode();
    // A port's tag holds "COM", while the tag given to a serial drive below is digits only, so a
    // drive can't be chosen as the parent.
    if (!node || !node->tag().contains("COM")) {
        dlg::messageBox("Error:  you must first select a COM port in order to add" + cr +
                            "a serial axis.  If a COM port doesn't exist in the Device" + cr +
                            "Explorer, it must be added.",
                        dlg::Buttons::OK, dlg::Icon::None, cannot);
        return;
    }
    // The fourth character of the port's tag: "COM2" gives "2", and the drive added below is then
    // tagged "1112". This digit ties the drive to its port.
    const QString portDigit = node->tag().mid(3, 1);
    double v = 0;
    for (;;) {
        const std::string answer = dlg::inputBox(
            "Enter the address of the drive you're adding to the Device Explorer.  The address must be a number "
            "between 0 and 31, and it must match the address specified by the DIP switches  on top of the drive.",
            "Enter the Drive Address");
        if (answer.empty()) return;
        const auto typed = typedAddress(answer);
        v = typed.value_or(-1);
        if (!typed || v < 0 || v > 31) {
            if (dlg::messageBox("You must enter a drive address between 0 and 31.", dlg::Buttons::OKCancel,
                                dlg::Icon::None, "Invalid Drive Address") == dlg::Result::OK)
                continue;
            return;
        }
        bool used = false;
        // Addresses in use are read back from the node texts: "Axis 7" loses its first four
        // characters and " 7" reads as 7. The text built when the drive is added must therefore
        // keep a four-letter word before the number. A text of four characters or fewer reads as
        // address 0.
        for (auto* child : node->children()) {
            const std::string t = str(child->text());
            if (value(t.size() > 4 ? t.substr(4) : std::string()) == v) used = true;
        }
        if (used) {
            if (dlg::messageBox("Error:  you entered a drive address of" + signed_(v) +
                                    ", and that drive address is already used for this Com port.",
                                dlg::Buttons::OKCancel, dlg::Icon::None, "Invalid Drive Address") == dlg::Result::OK)
                continue;
            return;
        }
        break;
    }
    auto& numbers = runningNumbers();
    if (numbers.serialDrive == 0) numbers.serialDrive = 1;
    auto* n = tvwDevTable->add(node->key(), "SerialDrive" + QString::number(numbers.serialDrive),
                               "Axis " + QString::number(static_cast<int>(v)), "vlicon");
    n->setTag("111" + portDigit);
    ++numbers.serialDrive;
    tvwDevTable->ensureVisible(n);
    mTreeChanged = 1;
    CountDevices();
}

// ---------------------------------------------------------------------------------------
// Controller scans

void frmComSet3::mnuScanControllers_Click() {
    const VqApi& api = vqApi();
    const std::string cr = kCr;
    if (value(str(lblControllerCount->text())) != 0) {
        if (dlg::messageBox("Warning:  scanning for controllers will delete any controllers" + cr +
                                "that are currently defined in the Device Explorer." + cr + cr +
                                "Are you sure you want to scan for controllers?",
                            dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Scan for Controllers?") != dlg::Result::Yes)
            return;
    }
    // Clearing comes before scanning, so that the ScannedMCDPRAM keys of an earlier scan are free
    // again. Controllers added by hand carry the same tag "3340" and go as well.
    removeControllerNodes(4);
    int16_t n = 0;
    if (!api.VQMCGetNumControllers || api.VQMCGetNumControllers(&n) != VQ_SUCCESS) n = 0;
    for (int i = 1; i <= n; ++i) {
        // Pass i asks card i, and its node stands for card i.
        const VQHANDLE temp =
            api.VQCreateController ? api.VQCreateController(3, "TempController", 4, static_cast<int16_t>(i), "") : 0;
        std::string reply;
        // The reply itself is not used; the query only tests whether the card answers. A silent
        // card is reported but still gets its node, and a card that could not be opened gets one
        // without a message.
        if (!ask(temp, "?VER", 100, reply) && temp != 0)
            dlg::messageBox("Error executing command from controller.", dlg::Buttons::OK, dlg::Icon::None, "");
        // The handle served only for the test. The node keeps no connection, just its card number
        // in mCardOf.
        if (temp && api.VQDestroyDevice) api.VQDestroyDevice(temp);
        const QString key = "ScannedMCDPRAM" + QString::number(i);
        // A key the tree refuses skips this card and lets the loop go on. The card number is
        // stored after the node is added, so a refused key leaves mCardOf as it was.
        try {
            tvwDevTable->add("", key, q("VELTRA  " + signed_(i) + " DPRAM"), "mcicon3")->setTag("3340");
            mCardOf[key] = static_cast<int16_t>(i);
        } catch (const kit::TreeKeyError&) {
        }
    }
    const std::string found = n == 0   ? "No VELTRA MC Controllers were found."
                              : n == 1 ? "1 VELTRA MC Controller was found."
                                       : std::to_string(n) + " VELTRA MC Controllers were found.";
    dlg::messageBox("TUNEDECK has finished scanning for VELTRA MC Controllers." + cr + cr + found, dlg::Buttons::OK,
                    dlg::Icon::Information, "Controller Scan Complete");
    mTreeChanged = 1;
    CountDevices();
}

void frmComSet3::ScanEthernetControllers() {
    const VqApi& api = vqApi();
    const std::string cr = kCr;
    if (value(str(lblControllerCount->text())) != 0) {
        if (dlg::messageBox("Warning:  scanning for controllers connected with ethernet will delete any controllers" + cr +
                                "that are currently defined in the Device Explorer." + cr + cr +
                                "Are you sure you want to scan for controllers?",
                            dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Scan for Controllers?") != dlg::Result::Yes)
            return;
    }
    removeControllerNodes(5);
    // The refresh runs before the count is read. A count that is missing or fails is taken as 0,
    // which ends the scan with the "none found" message.
    if (api.VQTCPRefreshDevices) api.VQTCPRefreshDevices();
    int16_t n = 0;
    if (!api.VQTCPGetNumDevices || api.VQTCPGetNumDevices(&n) != VQ_SUCCESS) n = 0;
    if (n <= 0) {
        dlg::messageBox("No VELTRA Controllers were found.", dlg::Buttons::OK, dlg::Icon::Information,
                        "Controller Scan Complete");
        mTreeChanged = 1;
        CountDevices();
        return;
    }
    // The lists hold 129 entries: more controllers than that are not fetched.
    constexpr int kSlots = 129;
    // n keeps the number reported, for the closing message, while listed limits what is fetched
    // and shown. With 200 controllers listed is 129, and the message gives both numbers.
    const int listed = std::min<int>(n, kSlots);
    char names[kSlots][VQ_TCP_NAME_SLOT];
    char addresses[kSlots][VQ_TCP_NAME_SLOT];
    char serials[kSlots][VQ_TCP_SERIAL_SLOT];
    // Each slot gets defined content before the call, because the loop after it reads all of them,
    // including those past listed and those left untouched when the call fails.
    for (int i = 0; i < kSlots; ++i) {
        std::fill(std::begin(names[i]), std::end(names[i]), ' ');
        std::fill(std::begin(addresses[i]), std::end(addresses[i]), ' ');
        std::fill(std::begin(serials[i]), std::end(serials[i]), ' ');
    }
    mScanDipSwitches.fill(0);
    if (!api.VQTCPGetDeviceInformation ||
        api.VQTCPGetDeviceInformation(names, addresses, serials, mScanDipSwitches.data(), listed) != VQ_SUCCESS)
        dlg::messageBox("VQTCPGetDeviceInformation Failed", dlg::Buttons::OK, dlg::Icon::None, "");
    // The results are kept in members, with all slots rewritten on each scan so that no entry of
    // an earlier, longer list survives.
    for (int i = 0; i < kSlots; ++i) {
        mScanNames[static_cast<size_t>(i)] = trimAtNul(names[i], VQ_TCP_NAME_SLOT);
        mScanAddresses[static_cast<size_t>(i)] = trimAtNul(addresses[i], VQ_TCP_NAME_SLOT);
        mScanSerials[static_cast<size_t>(i)] = trimAtNul(serials[i], VQ_TCP_SERIAL_SLOT);
    }
    // Node numbers start at 1 and the slots at 0: node ScannedMCTCPIP1 belongs to slot 0 of the
    // names, addresses, serials and DIP switches.
    for (int i = 1; i <= listed; ++i) {
        try {
            tvwDevTable
                ->add("", "ScannedMCTCPIP" + QString::number(i),
                      q("VELTRA  " + signed_(i) + " SN:" + mScanSerials[static_cast<size_t>(i - 1)]), "contricon")
                ->setTag("3350");
        } catch (const kit::TreeKeyError&) {
        }
    }
    std::string text = "TUNEDECK has finished scanning for VELTRA Controllers." + cr + cr +
                       (n == 1 ? std::string("1 VELTRA Controller was found.")
                               : std::to_string(n) + " VELTRA Controllers were found.");
    if (n > listed) text += cr + "Only the first " + std::to_string(listed) + " were listed.";
    dlg::messageBox(text, dlg::Buttons::OK, dlg::Icon::Information, "Controller Scan Complete");
    mTreeChanged = 1;
    CountDevices();
    GetDeviceInfo();
}

void frmComSet3::PicBtn3_Click() {
    const std::string cr = kCr;
    if (tvwDevTable->nodeCount() > 0) {
        if (dlg::messageBox("Warning:  scanning for controllers connected with serial will delete any controllers" + cr +
                                "that are currently defined in the Device Explorer." + cr + cr +
                                "Are you sure you want to scan for controllers?",
                            dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Scan for Controllers?") != dlg::Result::Yes)
            return;
    }
    // The dial-up node is tagged "3350" like the Ethernet ones, so clearing kind 5 also takes out
    // the node of an earlier dial-up and frees its key.
    removeControllerNodes(5);
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ctx_.open(this, ids::frmRAS);
}

void frmComSet3::mnuScanControllers3() {
    const std::string cr = kCr;
    try {
        // The key is fixed, which leaves room for a single dial-up node. Its text carries the IP
        // address, and ringScanController later passes that text to ethernetDescriptor, so the two
        // have to agree on the wording.
        tvwDevTable->add("", "ScannedMCDialer", q("VELTRA  " + std::string(" IP:") + ctx_.g.gSerialLinkIP), "contricon")
            ->setTag("3350");
    } catch (const kit::TreeKeyError&) {
    }
    dlg::messageBox("TUNEDECK has finished scanning for VELTRA Controllers." + cr + cr, dlg::Buttons::OK,
                    dlg::Icon::Information, "Controller Scan Complete");
    mTreeChanged = 1;
    CountDevices();
}

// ---------------------------------------------------------------------------------------
// The SERCOS ring scan

void frmComSet3::pbtScanSercos_Click() {
    // Has to be set before the scan starts: it decides how ringScanController opens the controller
    // and which digit goes into the tags of the drives found.
    mScanKind = 4;
    mnuScanSercosDrives_Click();
}

void frmComSet3::PicBtn1_Click() {
    // Kind 5 makes the scan open the controller by the Ethernet address in its node text, and its
    // drives are tagged "1250".
    mScanKind = 5;
    mnuScanSercosDrives_Click();
}

void frmComSet3::PicBtn4_Click() {
    mScanKind = 5;
    mnuScanSercosDrives_Click();
}

// Works on the selected controller in a fixed order: open it, drop its old drives, read phase and
// axis list, bring the ring up if it stands at phase 0, then ask each listed axis for its address
// and add a node for those that qualify. Once a handle has been obtained, each way out must call
// release.
void frmComSet3::mnuScanSercosDrives_Click() {
    auto& g = ctx_.g;
    const VqApi& api = vqApi();
    const std::string cr = kCr;
    const std::string notSelected = "A Controller is Not Selected";
    tvwDevTable->setFocus();
    const std::string selectText = "Error:  you must first select a controller in order to scan" + cr +
                                   "for Sercos drives.  Please select a controller and try again.";
    if (tvwDevTable->nodeCount() == 0) {
        dlg::messageBox(selectText + cr + cr + "If no controllers exist, add one using the menu or by clicking" + cr +
                            "the Scan for Controllers button.",
                        dlg::Buttons::OK, dlg::Icon::Information, notSelected);
        return;
    }
    kit::TreeNode* node = tvwDevTable->selectedNode();
    if (!node || digitAt(node->tag(), 0) != 3) {
        dlg::messageBox(selectText, dlg::Buttons::OK, dlg::Icon::Information, notSelected);
        CountDevices();
        return;
    }
    const std::string nodeText = str(node->text());
    // A node with "SC" in its text is scanned without the confirmation, is spared the ring error
    // message, and ends with a connection message in place of the drive count.
    const bool sc = nodeText.find("SC") != std::string::npos;
    if (!sc) {
        if (dlg::messageBox("Scan for Sercos drives on the following controller?" + cr + cr +
                                "Controller Name:  " + nodeText,
                            dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Scan for SERCOS Drives?") != dlg::Result::Yes) {
            CountDevices();
            return;
        }
    }
    // The box is repainted at once because the scan runs on without returning to the event loop,
    // and the old list would otherwise stay visible.
    txtAxisList->setPlainText(" ");
    txtAxisList->repaint();

    bool owned = false;
    const VQHANDLE mc = ringScanController(node, owned);
    // The handle is published for the length of the scan. A live handle remains there afterwards;
    // one opened here is taken out again by release, so that no destroyed handle is left in shared
    // state.
    g.gLastController = mc;
    const std::string failTitle = "Can't Communicate with Selected Controller";
    // Leaves the scan: the controller it opened goes, and no handle of it stays behind.
    auto release = [&] {
        if (owned && api.VQDestroyDevice) api.VQDestroyDevice(mc);
        if (owned) g.gLastController = 0;
    };
    // This exit needs no release: a handle of 0 is never marked as owned.
    if (!mc) {
        // Nothing to scan with: nothing is sent and the drives under the node stay.
        dlg::messageBox("No controller could be opened for " + std::string(kQ) + nodeText + kQ + "." + cr + cr +
                            "Select a controller and press the Connect Controller button of its page.",
                        dlg::Buttons::OK, dlg::Icon::Critical, failTitle);
        CountDevices();
        return;
    }

    // The first child is removed until none is left, which avoids walking a list that shrinks. It
    // happens only after a controller was obtained, so a failed connection does not cost the user
    // the drives already shown.
    while (node->childCount() > 0) {
        tvwDevTable->remove(node->childNode(0));
        mTreeChanged = 1;
        tvwDevTable->repaint();
    }

    std::string reply;
    ask(mc, "?ver", 256, reply);
    // A reply without "VLSC" makes the controller kSercosDrive, and only that type is offered the
    // address reset below.
    g.gControllerType = reply.find("VLSC") != std::string::npos ? kVlscAxis : kSercosDrive;
    // The five-character field of the short queries (at most four characters of reply).
    std::string field;
    // Returns the number and leaves the reply text in field, which the next call overwrites. A
    // failed query empties field and returns 0, so callers can't tell "no answer" from a real 0.
    auto shortQuery = [&](const std::string& command) {
        if (!ask(mc, command, 5, field)) field.clear();
        return value(field);
    };
    // A missing API function counts as a failed command, just as a refused one does.
    auto send = [&](const std::string& command) {
        return api.VQExecuteCmd && api.VQExecuteCmd(mc, command.c_str()) == VQ_SUCCESS;
    };
    double phase = shortQuery("?sercos.phase");
    // Built at once, because the next shortQuery replaces field. If the ring was at phase 4 this
    // holds "sercos.phase=4", and it keeps that value even when the user has the phase set to 0
    // below.
    const std::string restore = "sercos.phase=" + field;
    std::string axisList;
    if (!ask(mc, "?axislist", 250, axisList)) axisList.clear();
    txtAxisList->setPlainText(q(axisList));
    fraAxisList->repaint();

    // Only a running ring raises the question. At phase 0 the ring is brought up without asking,
    // and a controller of the other type keeps its phase.
    if (phase != 0 && g.gControllerType == kSercosDrive) {
        const std::string text =
            "Do you want to reset all drive addresses in the MC Controller before scanning?" + cr + cr +
            "If you answer Yes , then TUNEDECK will set SERCOS phase to zero" + cr +
            "and scan for new drives.  As it detects drives, it will assign" + cr +
            "axis names to detected drives in the order in which they appear in the Axis" + cr +
            "Names list (the first detected drive will be assigned the first name in the" + cr +
            "Axis Names list, and so on)." + cr + cr +
            "If you answer No, then TUNEDECK will use the axis address information" + cr +
            "stored in the VELTRA MC to assign axis names as drives are detected.";
        if (dlg::messageBox(text, dlg::Buttons::YesNo, dlg::Icon::Question,
                            "Clear Drive Addresses in the VELTRA MC Controller?") == dlg::Result::Yes) {
            // Setting the local phase to 0 as well sends the scan through the block below, which
            // would otherwise be skipped for a ring that was running.
            send("sercos.phase=0");
            field = "0";
            phase = 0;
        }
    }

    // A ring left at its own phase skips all of this, and its drives are found from the addresses
    // the controller already holds.
    if (phase == 0) {
        kit::setMousePointer(kit::MousePointer::Hourglass);
        shortQuery("?sercos.scan"); // kept as "sercos.scan=<reply>", never sent back
        send("sercos.scan=32");
        shortQuery("?sercos.ctim"); // kept as "sercos.ctim=<reply>", never sent back
        send("sercos.ctim=4000");
        if (!send("sercos.phase=1")) {
            // The other ring rate, once.
            const std::string rate = shortQuery("?sercos.brat") == 4 ? "2" : "4";
            // A ring at rate 4 is switched to 2 and any other reading, a failed query included, to
            // 4. The value is padded to five characters, so "2" goes out with four blanks after
            // it.
            send("sercos.brat=" + rate + std::string(5 - rate.size(), ' '));
            // There are only two rates to try, so a second failure ends the scan. The controller
            // is released and the pointer reset before leaving.
            if (!send("sercos.phase=1")) {
                std::string t = TD3Routines::GetDeviceErrorText();
                // The hint about the baud rate is added only when the error text mentions the
                // ring, where drives set to different rates are a likely cause.
                if (t.find("ring") != std::string::npos)
                    t += cr + cr + "Check that all drives at the same baud rate (pin 6 at DIP switch)";
                if (!sc) dlg::messageBox(t, dlg::Buttons::OK, dlg::Icon::Critical, failTitle);
                release();
                kit::setMousePointer(kit::MousePointer::Default);
                CountDevices();
                return;
            }
        }
        // Puts back the phase read at the start: a ring that stood at 4 before the reset is asked
        // to return to 4, while one found at 0 is sent 0 again. The axis queries follow after
        // this.
        send(restore);
        kit::setMousePointer(kit::MousePointer::Default);
    }

    // Every listed axis with a drive address that is not simulated has a drive on the ring.
    int found = 0;
    for (const std::string& a : splitNames(axisList)) {
        // A query without an answer also reads as 0, so an axis the controller doesn't answer for
        // is left out. For the simulated flag the same 0 has the opposite effect and keeps the
        // axis.
        if (shortQuery("?" + a + ".dadd") == 0) continue;
        if (shortQuery("?" + a + ".simulated") == 1) continue;
        // Counted before the node is added, so a refused key still uses up its number and the next
        // axis gets a fresh one.
        ++found;
        try {
            // The controller's text leads the key, which keeps the first drive of one controller
            // apart from the first drive of another.
            auto* n = tvwDevTable->add(node->key(), q(nodeText + "ScannedSercosDrive" + std::to_string(found)), q(a),
                                       "vlicon");
            // The scan kind becomes the third digit, giving "1240" for a card and "1250" for
            // Ethernet; a drive added by hand has "1230" instead.
            n->setTag("12" + QString::number(mScanKind) + "0");
            tvwDevTable->ensureVisible(n);
        } catch (const kit::TreeKeyError&) {
        }
        tvwDevTable->repaint();
        mTreeChanged = 1;
    }

    // The message counts the nodes under the controller, not found. All earlier children were
    // removed above, so these are the drives this scan added.
    if (found > 0) {
        if (!sc)
            dlg::messageBox("The scan for Sercos drives was successful.  " + signed_(node->childCount()) +
                                " drives were detected.",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, "Sercos Drives Detected");
        else
            dlg::messageBox("You have been successfully connected to VELTRA " + TD3Routines::ControllerKindName() +
                                " controller",
                            dlg::Buttons::OK, dlg::Icon::Exclamation, "Successful Connection");
    } else {
        dlg::messageBox("No drives were detected." + cr + cr +
                            "Make sure that all drives are powered up and connected to" + cr +
                            "the Sercos ring, and that all drives have non-zero addresses." + cr +
                            "(Drive addresses are set using the DIP switches on the top of the drive.)",
                        dlg::Buttons::OK, dlg::Icon::Information, "No Drives Detected");
    }
    CountDevices();
    release();
}

// ---------------------------------------------------------------------------------------
// Scan All and the COM port scans

void frmComSet3::mnuScanAllDevices_Click() {
    const std::string cr = kCr;
    if (dlg::messageBox("This will clear out the Device Explorer display and will scan your system" + cr +
                            "for all controllers and servoamplifiers.  You may wish to save" + cr +
                            "the current configuration before continuing." + cr + cr + "Scan for all devices?",
                        dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Scan for All Devices?") != dlg::Result::Yes)
        return;
    tvwDevTable->clearNodes();
    // The card numbers are keyed by node, so they must go together with the nodes; a leftover
    // entry could give a later node with the same key the wrong card.
    mCardOf.clear();
    // The counts follow the emptied tree, so the card scan does not warn about controllers
    // that are already gone.
    CountDevices();
    // Controllers come first because the ring scan needs one in the tree. That scan handles just
    // the selected controller; if none is selected it shows its error and the COM ports are still
    // scanned.
    mnuScanControllers_Click();
    mnuScanSercosDrives_Click();
    for (int port = 1; port <= 4; ++port) mnuScanComPort_Click(port);
    GetDeviceInfo();
    mTreeChanged = 1;
    CountDevices();
}

void frmComSet3::mnuScanComPort_Click(int index) {
    ScanComPortForExplorer(ctx_, static_cast<int16_t>(index), *this, this);
}

// The combo counts its entries from 0 and the ports from 1, so the first entry scans port 1.
void frmComSet3::pbtScanSerial_Click() { mnuScanComPort_Click(ComPortCombo->listIndex() + 1); }

} // namespace tunedeck::configurator
