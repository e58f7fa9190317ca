/*
 * Shows controllers, COM ports and axes as a tree, lets the user scan, add, rename, remove, open
 * and save them, and rebuilds the device library's list from that tree on exit or save. The tree
 * is the working copy: LoadtvwDevTable fills it from the library, and CreateDeviceTable goes the
 * other way once destroyAll has emptied the library. A device node's tag holds digits for class,
 * type, comm type and port, while a port node's tag is its COM name; the methods branch on these.
 * Keys of loaded nodes hold library handles, which count as dead while mListDestroyed is set.
 */
#include "connection/frmComSet3.h"
#include "connection/device_table_file.h"
#include "explorer_text.h"

#include "comm/globals.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/uiform.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QCursor>
#include <QVBoxLayout>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace tunedeck::configurator {

namespace dlg = tunedeck::dialogs;

using namespace explorer;

frmComSet3::frmComSet3(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setupUi(this);
    kit::restoreArrayNames(*this);
    kit::bindArray(*this, "optOffline", optOffline);
    kit::bindArray(*this, "optCom1Baud", optCom1Baud);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // The three pages of the tab control take the controls the form declares for them.
    for (auto [caption, page] : {std::pair{"&DPRAM", pageDPRAM}, {"&RS-232", pageRS232}, {"&Ethernet", pageEthernet}}) {
        int i = Comtab->addPage(caption);
        auto* l = new QVBoxLayout(Comtab->page(i));
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(page);
    }
    // The holder has given its pages to the tab control, so nothing in it needs to be seen.
    pagesHolder->hide();
    Comtab->setTabsPerRow(3);
    Comtab->setActivePage(0);
    setPageControl(Comtab);
    buildMenus();

    tvwDevTable->setImageList({{"comicon", QIcon()}, {"mcicon3", QIcon()}, {"contricon", QIcon()}, {"vlicon", QIcon()},
                               {"mcicon", QIcon()}, {"mcicon2", QIcon()}, {"scicon", QIcon()}, {"lt", QIcon()}});
    tvwDevTable->Click = [this] { GetDeviceInfo(); };
    // Details are read on key up, after the key press itself has been dealt with, so keyboard
    // users get the same panel as a click gives.
    tvwDevTable->KeyUp = [this](int&, int&) { GetDeviceInfo(); };
    tvwDevTable->KeyDown = [this](int& k, int& s) { tvwDevTable_KeyDown(k, s); };
    tvwDevTable->MouseDown = [this](int b, int s, double x, double y) { tvwDevTable_MouseDown(b, s, x, y); };
    tvwDevTable->MouseUp = [this](int b, int s, double x, double y) { tvwDevTable_MouseUp(b, s, x, y); };
    tvwDevTable->BeforeLabelEdit = [this](int& c) { tvwDevTable_BeforeLabelEdit(c); };
    tvwDevTable->AfterLabelEdit = [this](int& c, QString& s) { tvwDevTable_AfterLabelEdit(c, s); };
    optOffline.Click = [this](int i) { optOffline_Click(i); };
    optCom1Baud.Click = [this](int i) { optCom1Baud_Click(i); };
    ComPortCombo->Click = [this] { ComPortCombo_Click(); };
    connect(pbtExit, &QPushButton::clicked, this, [this] { pbtExit_Click(); });
    connect(pbtCancel, &QPushButton::clicked, this, [this] { pbtCancel_Click(); });
    connect(pbtScanControllers, &QPushButton::clicked, this, [this] { pbtScanControllers_Click(); });
    connect(pbtScanSercos, &QPushButton::clicked, this, [this] { pbtScanSercos_Click(); });
    connect(PicBtn1, &QPushButton::clicked, this, [this] { PicBtn1_Click(); });
    connect(PicBtn2, &QPushButton::clicked, this, [this] { PicBtn2_Click(); });
    connect(PicBtn3, &QPushButton::clicked, this, [this] { PicBtn3_Click(); });
    connect(PicBtn4, &QPushButton::clicked, this, [this] { PicBtn4_Click(); });
    connect(pbtScanSerial, &QPushButton::clicked, this, [this] { pbtScanSerial_Click(); });
    // The context menu goes through a replaceable function, which tvwDevTable_MouseUp tests before
    // calling. This default blocks in exec() until the menu closes.
    popupMenu = [](QMenu& menu, QPoint at) { menu.exec(at); };
}

frmComSet3::~frmComSet3() = default;

void frmComSet3::buildMenus() {
    menuBar = new QMenuBar(this);
    menuBar->setObjectName("menuBar");
    layout()->setMenuBar(menuBar);
    // Menus and items get object names so they can be found by name; numbered items use the form
    // "mnuScanComPort(2)".
    auto menu = [this](const char* name, const char* caption) {
        QMenu* m = menuBar->addMenu(caption);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        return m;
    };
    auto item = [this](QMenu* m, const QString& name, const QString& caption) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        return a;
    };
    mnuFile = menu("mnuFile", "&File");
    mnuFileNewDeviceTable = item(mnuFile, "mnuFileNewDeviceTable", "&New Device Table");
    mnuOpenDeviceTable = item(mnuFile, "mnuOpenDeviceTable", "&Open Device Table");
    mnuFileSaveDeviceTable = item(mnuFile, "mnuFileSaveDeviceTable", "&Save Device Table");
    mnuSaveDeviceTableAs = item(mnuFile, "mnuSaveDeviceTableAs", "Save Device Table &As");
    // This menu also serves as the tree's right-click menu, so the enabling done in GetDeviceInfo
    // governs both places.
    mnuDevices = menu("mnuDevices", "&Devices");
    mnuDevicesAddController = item(mnuDevices, "mnuDevicesAddController", "Add VLMC &Controller");
    mnuDevicesAddSercosDrive = item(mnuDevices, "mnuDevicesAddSercosDrive", "Add &Sercos Drive");
    mnuDevicesAddSerialDrive = item(mnuDevices, "mnuDevicesAddSerialDrive", "Add Serial &Drive");
    mnuDevices->addSeparator();
    for (int i = 1; i <= 4; ++i)
        mnuDevicesAddCommPort[i] = item(mnuDevices, QString("mnuDevicesAddCommPort(%1)").arg(i), QString("Add Comm Port &%1").arg(i));
    mnuDevices->addSeparator();
    mnuDevicesRemoveDevice = item(mnuDevices, "mnuDevicesRemoveDevice", "&Remove Device");
    mnuDevicesRenameDevice = item(mnuDevices, "mnuDevicesRenameDevice", "Re&name Device");
    mnuScan = menu("mnuScan", "&Scan");
    mnuScanAllDevices = item(mnuScan, "mnuScanAllDevices", "for &all Devices");
    mnuScanAllDevices->setVisible(false);
    mnuScanControllers = item(mnuScan, "mnuScanControllers", "for &Controllers");
    mnuScanSercosDrives = item(mnuScan, "mnuScanSercosDrives", "for &Sercos Drives");
    mnuScanSerialPorts = item(mnuScan, "mnuScanSerialPorts", "all Serial &Ports");
    mnuScanSerialPorts->setVisible(false);
    mnuScan->addSeparator();
    for (int i = 1; i <= 4; ++i) {
        mnuScanComPort[i] = item(mnuScan, QString("mnuScanComPort(%1)").arg(i), QString("Com Port &%1").arg(i));
        // The number is captured by value, so each action keeps its own port after the loop has
        // moved on.
        connect(mnuScanComPort[i], &QAction::triggered, this, [this, i] { mnuScanComPort_Click(i); });
    }
    mnuHelp = menu("mnuHelp", "&Help");
    mnuHelpHowTo = item(mnuHelp, "mnuHelpHowTo", "How-&To");

    for (int i = 1; i <= 4; ++i)
        connect(mnuDevicesAddCommPort[i], &QAction::triggered, this, [this, i] { mnuDevicesAddCommPort_Click(i); });
    connect(mnuDevicesAddController, &QAction::triggered, this, [this] { mnuDevicesAddController_Click(); });
    connect(mnuDevicesAddSercosDrive, &QAction::triggered, this, [this] { mnuDevicesAddSercosDrive_Click(); });
    connect(mnuDevicesAddSerialDrive, &QAction::triggered, this, [this] { mnuDevicesAddSerialDrive_Click(); });
    connect(mnuScanAllDevices, &QAction::triggered, this, [this] { mnuScanAllDevices_Click(); });
    connect(mnuScanControllers, &QAction::triggered, this, [this] { mnuScanControllers_Click(); });
    connect(mnuScanSercosDrives, &QAction::triggered, this, [this] { mnuScanSercosDrives_Click(); });
    connect(mnuDevicesRemoveDevice, &QAction::triggered, this, [this] { mnuDevicesRemoveDevice_Click(); });
    connect(mnuDevicesRenameDevice, &QAction::triggered, this, [this] { mnuDevicesRenameDevice_Click(); });
    connect(mnuHelpHowTo, &QAction::triggered, this, [this] { mnuHelpHowTo_Click(); });
    connect(mnuFileNewDeviceTable, &QAction::triggered, this, [this] { mnuFileNewDeviceTable_Click(); });
    connect(mnuOpenDeviceTable, &QAction::triggered, this, [this] { mnuOpenDeviceTable_Click(); });
    connect(mnuFileSaveDeviceTable, &QAction::triggered, this, [this] { mnuFileSaveDeviceTable_Click(); });
    connect(mnuSaveDeviceTableAs, &QAction::triggered, this, [this] { mnuSaveDeviceTableAs_Click(); });
}

// ---------------------------------------------------------------------------------------
// Load, activate, close

void frmComSet3::setCaption() {
    // The caption includes the table's file name, so this has to run again after gDeviceTableFile
    // changes.
    auto& g = ctx_.g;
    ctx_.shell.setCaption(*this, g.gDeviceTableFile.empty() ? " Communications Setup"
                                                             : " Communications Setup: " + g.gDeviceTableFile);
}

void frmComSet3::Form_Load() {
    auto& g = ctx_.g;
    kit::SetFormFonts(*this);
    // Kept so Form_QueryUnload can tell which help file was current before this screen switched to
    // its own.
    mSavedHelpFile = g.gHelpFile;
    if (g.gHelpFile != "VLSC.HLP") {
        // The help opened for the former file is closed before the name changes, since Quit is
        // sent with that name.
        dlg::help({g.gHelpFile, dlg::HelpCommand::Quit, 0, {}});
        g.gHelpFile = "VLSC.HLP";
    }
    ComPortCombo->clearList();
    for (int i = 0; i < 100; ++i) ComPortCombo->addEntry("COM" + QString::number(i + 1), i);
    // Entry 0 is COM1, so the port number less 1 is the index; ComPortCombo_Click adds the 1 back.
    ComPortCombo->setListIndex(g.gComPort - 1);
    kit::SetStandardFormSize(*this);
    kit::CenterForm(*this);
    g.gDeviceExplorerOpen = 1;
    mTreeChanged = 0;
    mListDestroyed = false;
    // The tree must be filled before counting, because CountDevices works from the node tags.
    LoadtvwDevTable();
    CountDevices();
    // The options write gCommMode at once; this copy lets pbtCancel_Click put the mode back.
    mSavedCommMode = g.gCommMode;
    kit::setMousePointer(kit::MousePointer::Default);
    {
        // The guard keeps optOffline_Click from treating this as a user's choice. Without it,
        // opening the screen could set mTreeChanged and Cancel would ask about changes nobody
        // made.
        kit::ChangeGuard guard(mSuppressClicks);
        // A mode with no matching option leaves the options as they are.
        if (optOffline.contains(g.gCommMode)) optOffline(g.gCommMode).setValue(true);
    }
    setCaption();
    g.gComSetCancelled = 0;
}

void frmComSet3::Form_Activate() {
    tvwDevTable->setFocus();
    // Filling the panel queries devices; an exception from that must not leave the activate event,
    // so the panel keeps what was filled up to then.
    try {
        GetDeviceInfo();
    } catch (...) {
    }
}

void frmComSet3::Form_QueryUnload(int&, int) {
    auto& g = ctx_.g;
    g.gDeviceExplorerOpen = 0;
    // VELTRA.HLP is the one name put back. As in Form_Load, the open help is closed under the
    // current name first.
    if (mSavedHelpFile == "VELTRA.HLP") {
        dlg::help({g.gHelpFile, dlg::HelpCommand::Quit, 0, {}});
        g.gHelpFile = "VELTRA.HLP";
    }
}

// ---------------------------------------------------------------------------------------
// Mirroring, tags and counts

std::string frmComSet3::BuildNodeTag(VQHANDLE h) {
    // Builds the digits for class, type, comm type and port: a serial axis with values 1, 1 and 1
    // on COM3 gets "1113". A missing library function gives 0. Readers pick digits by position,
    // which relies on each value having one digit. Only the port's first digit is kept, so COM12
    // also ends in "1" and the full number must come from the parent's key.
    const VqApi& api = vqApi();
    std::string tag = std::to_string(api.VQGetDeviceProductClass ? api.VQGetDeviceProductClass(h) : 0) +
                      std::to_string(api.VQGetDeviceProductType ? api.VQGetDeviceProductType(h) : 0) +
                      std::to_string(api.VQGetDeviceCommType ? api.VQGetDeviceCommType(h) : 0);
    char port[10] = {};
    if (api.VQGetDeviceCommPort) api.VQGetDeviceCommPort(h, port, sizeof port);
    std::string p = trimAtNul(port, sizeof port);
    tag += (p.size() >= 4 && std::isdigit(static_cast<unsigned char>(p[3]))) ? std::string(1, p[3]) : "0";
    return tag;
}

void frmComSet3::LoadtvwDevTable() {
    const VqApi& api = vqApi();
    auto& g = ctx_.g;
    // Without the iterator functions the tree stays untouched.
    if (!api.VQCreateDeviceIterator || !api.VQGetNextDevice) return;
    // The handles are gathered and the iterator closed before the tree is built, so the queries
    // below do not run in the middle of an iteration.
    std::vector<VQHANDLE> handles;
    VQITERATOR it = api.VQCreateDeviceIterator(0, 0);
    for (VQHANDLE h = api.VQGetNextDevice(it); h; h = api.VQGetNextDevice(it)) handles.push_back(h);
    if (api.VQDestroyDeviceIterator) api.VQDestroyDeviceIterator(it);
    // An empty library list leaves the tree as it stands instead of clearing it.
    if (handles.empty()) return;

    tvwDevTable->clearNodes();
    mCardOf.clear();
    // The keys made below come from live handles, so keyHandle may use them again.
    mListDestroyed = false;
    auto name = [&](VQHANDLE h) {
        char buf[250] = {};
        if (api.VQGetDeviceName) api.VQGetDeviceName(h, buf, sizeof buf);
        return QString::fromLatin1(trimAtNul(buf, sizeof buf));
    };
    // Controllers go in first, because an axis in the second pass looks up its controller's key as
    // its parent.
    for (VQHANDLE h : handles) {
        if (api.VQGetDeviceProductClass(h) != 3) continue;
        QString text = name(h);
        // Handle 41 gives the key "41x"; leadingNumber reads the 41 back in keyHandle.
        QString key = QString::number(h) + "x";
        auto* n = tvwDevTable->add("", key, text, text.contains("SC") ? "contricon" : "mcicon3");
        n->setTag(QString::fromStdString(BuildNodeTag(h)));
        n->setSorted(true);
        // The card number is kept by key, so controllerAddress can still reach the controller
        // after its handle has gone.
        if (api.VQGetControllerID) mCardOf[key] = api.VQGetControllerID(h);
    }
    for (VQHANDLE h : handles) {
        if (api.VQGetDeviceProductClass(h) != 1) continue;
        const int type = api.VQGetDeviceProductType(h);
        QString key = QString::number(h) + "x";
        if (type == 2) {
            QString parent = QString::number(api.VQGetAxisController ? api.VQGetAxisController(h) : 0) + "x";
            // A Sercos axis whose controller is not in the tree has nowhere to hang and is passed
            // over.
            if (!tvwDevTable->contains(parent)) continue;
            auto* n = tvwDevTable->add(parent, key, name(h), "vlicon");
            n->setTag(QString::fromStdString(BuildNodeTag(h)));
            tvwDevTable->ensureVisible(n);
        } else if (type == 1) {
            char buf[15] = {};
            if (api.VQGetDeviceCommPort) api.VQGetDeviceCommPort(h, buf, sizeof buf);
            // The whole port number: COM12's axes stand under COM12, not COM1.
            const int p = portNumber(trimAtNul(buf, sizeof buf));
            if (p < 1) continue;
            const QString portKey = "COM" + QString::number(p);
            // The port's node is made when its first axis turns up, and the port's rate is taken
            // from that axis; later axes on the port do not change it.
            if (!tvwDevTable->contains(portKey)) {
                auto* port = tvwDevTable->add("", portKey, portKey, "comicon");
                port->setTag(portKey);
                port->setSorted(true);
                if (api.VQDeviceGetCommProperties && p <= static_cast<int>(g.gComBaudRates.size())) {
                    int16_t baud = 0, bits = 0, parity = 0, stop = 0;
                    // the four values as the library stores them
                    if (api.VQDeviceGetCommProperties(h, &baud, &bits, &parity, &stop) == VQ_SUCCESS)
                        g.gComBaudRates[p - 1] = static_cast<uint16_t>(baud);
                }
                // This puts the rate into the node's text, as in "COM3 - 9600". The key stays
                // "COM3", so lookups by port still work.
                SetBaudRate(static_cast<int16_t>(p), port);
            }
            auto* n = tvwDevTable->add(portKey, key, name(h), "vlicon");
            n->setTag(QString::fromStdString(BuildNodeTag(h)));
            tvwDevTable->ensureVisible(n);
        }
    }
}

void frmComSet3::CountDevices() {
    int controllers = 0, sercos = 0, serial = 0;
    for (auto* n : tvwDevTable->nodes()) {
        const QString& tag = n->tag();
        // Ports are not devices and are left out. Of the rest, "33.." counts as a controller,
        // "12.." as a Sercos axis and "11.." as a serial axis.
        if (tag.contains("COM")) continue;
        const int cls = digitAt(tag, 0), type = digitAt(tag, 1);
        if (cls == 3) ++controllers;
        if (cls == 1 && type == 2) ++sercos;
        if (cls == 1 && type == 1) ++serial;
    }
    lblControllerCount->setText(" " + QString::number(controllers));
    lblSercosAxisCount->setText(" " + QString::number(sercos));
    lblSerialAxisCount->setText(" " + QString::number(serial));
}

void frmComSet3::SetBaudRate(int16_t port, kit::TreeNode* node) {
    auto& g = ctx_.g;
    {
        // Setting the option must not run optCom1Baud_Click, which would mark the tree as changed.
        // The option pair exists for COM1 alone.
        kit::ChangeGuard guard(mSuppressClicks);
        if (port == 1) optCom1Baud(g.gComBaudRates[0] == 9600 ? 0 : 1).setValue(true);
    }
    // A null node is allowed: the COM1 option is still brought up to date and the text is skipped.
    if (!node || port < 1) return;
    // A port beyond the rate table is shown with 0.
    const int32_t baud = port <= static_cast<int>(g.gComBaudRates.size()) ? g.gComBaudRates[port - 1] : 0;
    // GetDeviceInfo later finds the rate by searching this text for "9600", so the digits must
    // stay in it.
    node->setText("COM" + QString::number(port) + " - " + QString::number(baud));
}

void frmComSet3::SetBaudRate(int16_t port, const std::string& key) {
    SetBaudRate(port, tvwDevTable->node(QString::fromStdString(key)));
}

// ---------------------------------------------------------------------------------------
// Controller queries

VQHANDLE frmComSet3::keyHandle(const kit::TreeNode* node) const {
    // Returns 0 when there is no handle to use. After destroyAll the numbers in the keys name
    // devices that are gone, and callers turn to askTemporary instead.
    if (!node || mListDestroyed) return 0;
    return static_cast<VQHANDLE>(leadingNumber(str(node->key())));
}

// Works out how to reach a controller from its node alone, without a handle. Comm type 5 takes the
// address from the node's text and gives nullopt if none is there; other types are treated as a
// plug-in card.
std::optional<frmComSet3::ControllerAddress> frmComSet3::controllerAddress(const kit::TreeNode* node) const {
    if (!node) return std::nullopt;
    ControllerAddress a;
    const int comm = digitAt(node->tag(), 2);
    if (comm == 5) {
        a.commType = 5;
        a.descriptor = ethernetDescriptor(str(node->text()));
        if (a.descriptor.empty()) return std::nullopt;
        return a;
    }
    a.commType = 4;
    auto it = mCardOf.find(node->key());
    // A card that is unknown or not positive becomes card 1.
    a.card = it != mCardOf.end() && it->second > 0 ? it->second : 1;
    return a;
}

// Sends one command and returns true when the library reports success. On failure, including a
// zero handle, reply is left unchanged, so callers supply their own text. length is the size of
// the reply buffer, and the reply is cut at its first NUL.
bool frmComSet3::ask(VQHANDLE device, const std::string& command, int32_t length, std::string& reply) {
    const VqApi& api = vqApi();
    if (!device || !api.VQExecuteCmdResponse) return false;
    std::vector<char> buf(static_cast<size_t>(length), '\0');
    if (api.VQExecuteCmdResponse(device, command.c_str(), buf.data(), length) != VQ_SUCCESS) return false;
    reply = trimAtNul(buf.data(), buf.size());
    return true;
}

// Asks a controller that has no live handle: one is created from the node's address, asked and
// destroyed again. It is destroyed whether or not the command worked, so it does not stay in the
// library's list.
bool frmComSet3::askTemporary(const kit::TreeNode* controllerNode, const char* name, const std::string& command,
                              int32_t length, std::string& reply) {
    const VqApi& api = vqApi();
    auto address = controllerAddress(controllerNode);
    if (!address || !api.VQCreateController) return false;
    VQHANDLE temp = api.VQCreateController(3, name, address->commType, address->card, address->descriptor.c_str());
    if (!temp) return false;
    bool ok = ask(temp, command, length, reply);
    if (api.VQDestroyDevice) api.VQDestroyDevice(temp);
    return ok;
}

std::string frmComSet3::GetAxisList(VQHANDLE controller) {
    std::string reply;
    // A controller that gives no answer yields the text "Not Available", which callers show or
    // search as if it were the list.
    return ask(controller, "?axislist", 250, reply) ? reply : "Not Available";
}

// ---------------------------------------------------------------------------------------
// Device Info

void frmComSet3::GetDeviceInfo() {
    auto& g = ctx_.g;
    kit::TreeNode* node = tvwDevTable->selectedNode();
    const std::string text = node ? str(node->text()) : std::string();
    const QString tag = node ? node->tag() : QString();
    // Digit 1 of the tag is the type (1 serial axis, 2 Sercos axis, 3 controller) and digit 2 is
    // the comm type; both steer the branches below.
    const int t = digitAt(tag, 1), c = digitAt(tag, 2);
    const QString portText = " COM" + (tag.size() > 3 ? QString(tag.at(3)) : QString());

    lblDeviceInfoHeader->setText(" Device Info: " + QString::fromStdString(text));
    g.gReselectAxisName = text;
    g.gReselectAxis = 1;
    Label3->setText("Drive Address: ");
    lblCommPortCaption->setText("Comm. Port: ");

    if (tag.contains("COM")) {
        lblDeviceType->setText(" COM Port");
        lblCommType->setText(" Serial");
        // The port node's whole key names the port (COM12, not COM1).
        lblCommPort->setText(" " + node->key());
        // The rate comes from the node's text, and a text without "9600" is shown as 19200.
        lblBaudRate->setText(text.find("9600") != std::string::npos ? " 9600 baud" : " 19200 baud");
        lblDriveAddress->setText(" Not Applicable");
        // What can be added follows the selection: serial drives go under a port, Sercos drives
        // under a controller. A port's name is fixed, so renaming is off.
        mnuDevicesAddSercosDrive->setEnabled(false);
        mnuDevicesAddSerialDrive->setEnabled(true);
        mnuDevicesRenameDevice->setEnabled(false);
        return;
    }

    if (t == 3 && node) {
        std::string list;
        // A live handle is asked directly; a temporary controller is made just when there is none.
        // The list shown here is also what tvwDevTable_AfterLabelEdit checks new Sercos names
        // against.
        if (VQHANDLE h = keyHandle(node))
            list = GetAxisList(h);
        else if (!askTemporary(node, "TempController", "?axislist", 250, list))
            list = "Not Available";
        txtAxisList->setPlainText(QString::fromStdString(list));
    }

    // Both tables have ten entries, so a single tag digit from 0 to 9 can index them without a
    // range test.
    static const char* const types[] = {" Unknown", " Axis", " Axis", " Controller", "", " Unknown", "", "", "", ""};
    static const char* const comms[] = {" Unknown", " Serial", " Serial Multi", " Sercos", " Plug-in card", " Ethernet", "", "", "", ""};
    lblDeviceType->setText(types[t]);
    lblCommType->setText(comms[c]);
    const std::string up = upper(text);
    // A name containing "SERIAL", or "IP:" with the serial link's address, overrides the comm type
    // from the table. Both sides are put in upper case, so case does not matter.
    if (tvwDevTable->nodeCount() > 0 &&
        (up.find("SERIAL") != std::string::npos ||
         (!g.gSerialLinkIP.empty() && up.find("IP:" + upper(g.gSerialLinkIP)) != std::string::npos)))
        lblCommType->setText(" SLIP");

    if (c == 1) {
        // The parent's key is the whole port; a tag keeps only its first digit.
        kit::TreeNode* parent = node ? node->parentNode() : nullptr;
        lblCommPort->setText(parent ? " " + parent->key() : portText);
        // The axis has no rate in its own text; it is read from the port node above it.
        lblBaudRate->setText(parent && parent->text().contains("9600") ? " 9600 baud" : " 19200 baud");
    } else {
        lblCommPort->setText(" Not Applicable");
        lblBaudRate->setText(" Not Applicable");
    }

    if (t == 3 && text.find("VELTRA") != std::string::npos) {
        Label3->setText("IP Address: ");
        // The whole scan index from the tenth character on ("VELTRA   11" is entry 10).
        const long i = text.size() >= 10 && std::isdigit(static_cast<unsigned char>(text[9]))
                           ? leadingNumber(text, 9) - 1
                           : -1;
        // The index is held to 0 to 128 before it is used on mScanAddresses and mScanNames, which
        // share it.
        if (i >= 0 && i <= 128) {
            const std::string& a = mScanAddresses[static_cast<size_t>(i)];
            // An entry without an address shows gIpAddress instead, if that is set.
            lblDriveAddress->setText(QString::fromStdString((a.empty() && !g.gIpAddress.empty() ? g.gIpAddress : a) + " "));
            lblCommPortCaption->setText("Controller Name: ");
            lblCommPort->setText(QString::fromStdString(mScanNames[static_cast<size_t>(i)] + " "));
        } else {
            lblDriveAddress->setText(QString::fromStdString(g.gIpAddress + " "));
            lblCommPortCaption->setText("Controller Name: ");
        }
    } else if (t == 3) {
        lblDriveAddress->setText(" Not Applicable");
        Label3->setText("Drive Address: ");
    }

    // Skips the four letters of "Axis": "Axis 12" shows " 12", with its space, and a text of four
    // characters or fewer shows nothing.
    if (t == 1 && node) lblDriveAddress->setText(QString::fromStdString(text.size() > 4 ? text.substr(4) : ""));

    // The address is asked of the axis's controller, by the first way that is open: through the
    // axis's own handle, through the parent node's handle when the axis has none, or through a
    // temporary controller when neither has one.
    if (t == 2 && node) {
        const std::string cmd = "?" + text + ".dadd";
        std::string reply;
        bool ok = false;
        const VqApi& api = vqApi();
        if (VQHANDLE h = keyHandle(node)) {
            ok = ask(api.VQGetAxisController ? api.VQGetAxisController(h) : 0, cmd, 150, reply);
        } else if (VQHANDLE pc = keyHandle(node->parentNode())) {
            ok = ask(pc, cmd, 150, reply);
        } else {
            ok = askTemporary(node->parentNode(), "TempController", cmd, 150, reply);
        }
        lblDriveAddress->setText(ok ? QString::fromStdString(reply + " ") : " Not Available");
    }

    // Sets the Devices menu for the selected kind; tvwDevTable_MouseUp depends on this having run
    // before the menu appears.
    if (t == 3) {
        mnuDevicesAddSercosDrive->setEnabled(true);
        mnuDevicesAddSerialDrive->setEnabled(false);
        mnuDevicesRenameDevice->setEnabled(true);
    } else if (t == 1 || t == 2) {
        mnuDevicesAddSercosDrive->setEnabled(false);
        mnuDevicesAddSerialDrive->setEnabled(false);
        mnuDevicesRenameDevice->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------------------
// Options, mode, rename, remove, help

void frmComSet3::ComPortCombo_Click() {
    fraCom1Setup->setTitle(ComPortCombo->currentText());
    ctx_.g.gComPort = static_cast<int16_t>(ComPortCombo->listIndex() + 1);
}

void frmComSet3::optCom1Baud_Click(int index) {
    if (mSuppressClicks) return;
    // Choosing a rate for COM1 adds its port node if the tree does not have one yet.
    kit::TreeNode* n = tvwDevTable->node("COM1");
    if (!n) {
        n = tvwDevTable->add("", "COM1", "COM1", "comicon");
        n->setTag("COM1");
    }
    // The option's caption goes into the node's text, where GetDeviceInfo, called below, looks for
    // the rate.
    n->setText("COM1 - " + optCom1Baud(index).text());
    mTreeChanged = 1;
    ctx_.g.gComBaudRates[0] = index == 0 ? 9600 : 19200;
    GetDeviceInfo();
}

void frmComSet3::optOffline_Click(int index) {
    if (mSuppressClicks) return;
    // The option's index is the mode number itself, so the indexes must stay in step with the
    // values of gCommMode.
    ctx_.g.gCommMode = static_cast<int16_t>(index);
    setCaption();
    mTreeChanged = 1;
}

void frmComSet3::mnuDevicesRenameDevice_Click() {
    tvwDevTable->startLabelEdit();
    // The change is noted as the edit starts, before it is known whether the new name is kept.
    mTreeChanged = 1;
}

void frmComSet3::tvwDevTable_BeforeLabelEdit(int& cancel) {
    kit::TreeNode* n = tvwDevTable->selectedNode();
    // A port's text is put together from its number and rate, so editing it is refused.
    if (n && n->tag().contains("COM")) cancel = 1;
}

void frmComSet3::tvwDevTable_AfterLabelEdit(int& cancel, QString& newString) {
    kit::TreeNode* n = tvwDevTable->selectedNode();
    if (!n) return;
    const int t = digitAt(n->tag(), 1);
    const std::string s = str(newString);
    // A serial axis must be "Axis " and a number from 0 to 31, in any case of letters. "axis 7"
    // and "Axis 31" pass; "Axis 32" fails on its range and "Axis 123" on its length.
    if (t == 1) {
        const long number = s.size() > 5 ? leadingNumber(s, 5) : -1;
        const bool digits = s.size() > 5 && (std::isdigit(static_cast<unsigned char>(s[5])) || s[5] == ' ');
        const bool valid = (s.size() == 6 || s.size() == 7) && upper(s.substr(0, 5)) == "AXIS " && digits &&
                           number >= 0 && number <= 31 && s.find_first_not_of("0123456789 ", 5) == std::string::npos &&
                           s.find_first_of("0123456789", 5) != std::string::npos;
        if (!valid) {
            dlg::messageBox(std::string("You must enter an axis name in the form ") + kQ + "Axis N" + kQ + ", where" + kQ +
                                " N is a number between 0 and 31.",
                            dlg::Buttons::OK, dlg::Icon::None, "Invalid Axis Name");
            // The typed text is refused and editing opens again, so the user can correct it at
            // once.
            cancel = 1;
            tvwDevTable->startLabelEdit();
        }
    } else if (t == 2) {
        // A Sercos name is looked for, ignoring case, in the list box that GetDeviceInfo fills
        // when a controller is selected.
        if (upper(str(txtAxisList->toPlainText())).find(upper(s)) == std::string::npos) {
            dlg::messageBox(std::string("You must enter an axis name that matches a name from the list shown in the ") + kQ +
                                "Valid Axis Names for Selected Controller" + kQ + " box.",
                            dlg::Buttons::OK, dlg::Icon::None, "Invalid Axis Name");
            cancel = 1;
            tvwDevTable->startLabelEdit();
        }
    }
    if (t == 1 || t == 2) {
        kit::TreeNode* parent = n->parentNode();
        // Names need to differ among the axes of one parent; the same name may stand under another
        // controller or port. An axis without a parent is compared with the top-level nodes.
        const auto siblings = parent ? parent->children() : tvwDevTable->roots();
        for (auto* sib : siblings) {
            if (str(sib->text()) != s) continue;
            cancel = 1;
            // OK opens the edit again, while Cancel gives it up; in both cases the new name is
            // refused.
            if (dlg::messageBox("Error:  you entered a new name for this axis that is already in use.",
                                dlg::Buttons::OKCancel, dlg::Icon::None, "Invalid Axis Name") == dlg::Result::OK)
                tvwDevTable->startLabelEdit();
        }
    }
}

void frmComSet3::mnuDevicesRemoveDevice_Click() {
    if (tvwDevTable->nodeCount() == 0) return;
    kit::TreeNode* n = tvwDevTable->selectedNode();
    if (!n) return;
    if (dlg::messageBox("Are you sure you want to remove the following device?" + std::string(kCr) +
                            "Device: " + str(n->text()),
                        dlg::Buttons::YesNo, dlg::Icon::None, "Remove Device from Device Table") == dlg::Result::Yes) {
        // This takes the device out of the tree. The library's list follows when the table is
        // rebuilt on exit or save.
        tvwDevTable->remove(n);
        mTreeChanged = 1;
    }
    CountDevices();
}

void frmComSet3::tvwDevTable_KeyDown(int& keyCode, int& shift) {
    // 46 is the key code of Delete. Clearing the code and the shift state marks the key as used.
    if (keyCode == 46) {
        mnuDevicesRemoveDevice_Click();
        keyCode = 0;
        shift = 0;
    }
}

void frmComSet3::tvwDevTable_MouseDown(int button, int, double, double) {
    // Button 2 is the right button. The press is just noted here, and the menu opens when the
    // button is released.
    if (button == 2) mRightButtonDown = 1;
}

void frmComSet3::tvwDevTable_MouseUp(int, int, double, double) {
    if (!mRightButtonDown) return;
    // Runs before the menu opens because it enables and disables that menu's items for the
    // selected node.
    GetDeviceInfo();
    // Cleared before the menu is shown, since showing it can block and bring further mouse events.
    mRightButtonDown = 0;
    if (popupMenu) popupMenu(*mnuDevices, QCursor::pos());
}

void frmComSet3::mnuHelpHowTo_Click() {
    dlg::help({ctx_.g.gHelpFile, dlg::HelpCommand::Context, 26880, {}});
}

// ---------------------------------------------------------------------------------------
// OK and Cancel

void frmComSet3::destroyAll() {
    // Empties the library's list but keeps the tree. The flag must go with it, as the keys still
    // hold the old handles; CreateDeviceTable does not clear it, because the devices it makes get
    // handles that are not written into the keys.
    TD3Routines::DestroyAllDevices();
    mListDestroyed = true;
}

void frmComSet3::leaveWithListChanged() { unload(); }

void frmComSet3::noAddressBox(const kit::TreeNode* node) {
    dlg::messageBox("The Ethernet controller " + std::string(kQ) + str(node->text()) + kQ +
                        " has no " + kQ + "SN:" + kQ + " or " + kQ + "IP:" + kQ +
                        " address in its name and is left out of the device table.",
                    dlg::Buttons::OK, dlg::Icon::Exclamation, "No Controller Address");
}

// Checks the axis names under each controller against the list the controller itself reports. A
// temporary controller is created for the question, and the first controller with an invalid name
// ends the check with false.
bool frmComSet3::VerifySercosAxisNames() {
    const VqApi& api = vqApi();
    if (tvwDevTable->nodeCount() == 0) return true;
    for (auto* n : tvwDevTable->nodes()) {
        // Axes and ports are passed over, and so is a controller with no axes, as it has no names
        // to check.
        if (digitAt(n->tag(), 0) != 3 || n->childCount() == 0) continue;
        auto address = controllerAddress(n);
        VQHANDLE mc = 0;
        if (address) {
            if (address->commType == 5) {
                // The network devices are refreshed before a controller is created by its Ethernet
                // address.
                if (api.VQTCPRefreshDevices) api.VQTCPRefreshDevices();
                mc = api.VQCreateController ? api.VQCreateController(digitAt(n->tag(), 1), str(n->text()).c_str(), 5, 1,
                                                                      address->descriptor.c_str())
                                            : 0;
            } else if (api.VQCreateController) {
                mc = api.VQCreateController(3, "VerificationController", 4, address->card, "");
            }
        } else {
            noAddressBox(n);
        }
        // With no controller, mc is 0 and the list is the text "Not Available", so an ordinary
        // axis name is not found in it and the check fails.
        const std::string list = upper(GetAxisList(mc));
        bool passed = true;
        for (auto* child : n->children()) {
            if (list.find(upper(str(child->text()))) != std::string::npos) continue;
            dlg::messageBox("Axis " + std::string(kQ) + str(child->text()) + kQ + " under " +
                                TD3Routines::ControllerKindName() + " Controller " + kQ + str(n->text()) + kQ +
                                "  has an invalid name." + kCr +
                                "You need to rename it to a valid axis name for that controller." + kCr + kCr +
                                "To find out what the valid axis names for that controller are," + kCr +
                                "click on the controller's entry in the Device Explorer and look" + kCr + "under " + kQ +
                                "Valid Axis Names for Selected Controller." + kQ,
                            dlg::Buttons::OK, dlg::Icon::Information, "Invalid Sercos Axis Name");
            passed = false;
            // One wrong name is enough: the user gets a single box and not one for each axis.
            break;
        }
        // The temporary controller is released before the result is looked at, so an early return
        // does not leave it in the library.
        if (mc && api.VQDestroyDevice) api.VQDestroyDevice(mc);
        if (!passed) return false;
    }
    return true;
}

// Creates a library device for the serial axes and for the controllers that have axes. The
// library's list should be empty beforehand, which is why callers run destroyAll first; otherwise
// devices would be entered twice. A device that fails makes the result false, but the rest are
// still tried.
bool frmComSet3::CreateDeviceTable() {
    const VqApi& api = vqApi();
    auto& g = ctx_.g;
    bool all = true;
    for (auto* n : tvwDevTable->nodes()) {
        const QString& tag = n->tag();
        // Ports need no device of their own: a serial axis names its port when it is created.
        if (tag.contains("COM")) continue;
        const int cls = digitAt(tag, 0), type = digitAt(tag, 1), comm = digitAt(tag, 2);
        if (cls == 1 && type == 1) {
            // The whole port from the parent's key: an axis on COM12 is made on COM12.
            kit::TreeNode* parent = n->parentNode();
            int port = parent ? portNumber(str(parent->key())) : digitAt(tag, 3);
            // When the parent's key gives no port, the digit in the tag stands in for it.
            if (port < 1) port = digitAt(tag, 3);
            const std::string portName = "COM" + std::to_string(port);
            VQHANDLE h = api.VQCreateSerialAxis ? api.VQCreateSerialAxis(1, str(n->text()).c_str(), comm, portName.c_str()) : 0;
            if (!h) {
                all = false;
                continue;
            }
            // A port outside the rate table is set to 9600.
            const int32_t baud = port >= 1 && port <= static_cast<int>(g.gComBaudRates.size()) ? g.gComBaudRates[port - 1] : 9600;
            if (api.VQDeviceSetCommProperties)
                api.VQDeviceSetCommProperties(h, static_cast<int16_t>(baud), g.gDataBits,
                                              upper(g.gParity).find('N') != std::string::npos ? 0 : 1, g.gStopBits);
        } else if (cls == 3 && n->childCount() > 0) {
            // A controller without axes is left out. The address is needed before creation, and a
            // node without one is reported and skipped together with its axes.
            auto address = controllerAddress(n);
            if (!address) {
                noAddressBox(n);
                all = false;
                continue;
            }
            VQHANDLE mc = 0;
            if (api.VQCreateController)
                mc = comm == 5 ? api.VQCreateController(type, str(n->text()).c_str(), 5, 1, address->descriptor.c_str())
                               : api.VQCreateController(type, str(n->text()).c_str(), comm, address->card, "");
            if (!mc) {
                all = false;
                continue;
            }
            g.gLastController = mc;
            // Sercos axes are made here and not in the outer loop, because creating one needs the
            // handle of its new controller.
            for (auto* child : n->children())
                if (!api.VQCreateSercosAxis || !api.VQCreateSercosAxis(digitAt(child->tag(), 1), str(child->text()).c_str(), mc))
                    all = false;
        }
    }
    return all;
}

void frmComSet3::pbtExit_Click() {
    auto& g = ctx_.g;
    // The old list goes first, so the checks and the rebuild start from an empty one. If a name is
    // refused, the screen stays open with its tree intact and the list stays empty until the next
    // rebuild.
    destroyAll();
    if (!VerifySercosAxisNames()) return;
    clock::current().sleepFor(std::chrono::milliseconds(500));
    CreateDeviceTable();
    TD3Routines::CountApiDevices();
    const std::string cr = kCr;
    // Leaving without a question takes at least one axis, serial or Sercos; controllers alone are
    // not enough.
    if (g.gDevicesDefined && (g.gTableSerialAxes || g.gTableSercosAxes)) {
        unload();
        return;
    }
    // If some device is defined, what is lacking is an axis, so the texts say "drives"; otherwise
    // they say "devices".
    const bool drives = g.gDevicesDefined != 0;
    const std::string what = drives ? "drives" : "devices";
    const std::string What = drives ? "Drives" : "Devices";
    // Outside mode 0 the user may go on without axes after a Yes. In mode 0 there is no such
    // choice: the box below explains what to add and the screen stays open.
    if (g.gCommMode != 0) {
        const std::string text = "You are attempting to operate without defining any " + what + " in your system." + cr +
                                 "You are currently in Off-line mode, and you can run TUNEDECK in Off-line" + cr +
                                 "mode with no " + what + " defined, but if you switch to interactive mode," + cr +
                                 "TUNEDECK will not operate unless you define at least one axis." + cr + cr +
                                 "Would you like to continue, or would you like to add " + what + " to" + cr +
                                 "the Device Explorer?" + cr + cr + "Click Yes to continue, click No to stay in this screen.";
        if (dlg::messageBox(text, dlg::Buttons::YesNo, dlg::Icon::Information, "Warning:  No " + What + " Defined") ==
            dlg::Result::Yes)
            unload();
        return;
    }
    const std::string add = drives ? "To add Sercos or serial drives to your system, either"
                                   : "To add MC Controllers and/or drives to your system, either";
    const std::string text = "You are attempting to operate without defining any " + what + " in your system." + cr +
                             "TUNEDECK will not operate unless you define at least one axis." + cr + cr + add + cr +
                             "click the appropriate Scan button, or add the " + what + " manually by" + cr +
                             "right-clicking on the Device Explorer or by using the Devices menu.";
    dlg::messageBox(text, dlg::Buttons::OK, dlg::Icon::Information, "No " + What + " Defined");
}

void frmComSet3::pbtCancel_Click() {
    auto& g = ctx_.g;
    // The question is asked if something was changed; otherwise the screen closes at once. A No
    // leaves everything as it is, and a Yes also restores the mode saved in Form_Load.
    if (mTreeChanged) {
        if (dlg::messageBox("Exit without saving changes?", dlg::Buttons::YesNo, dlg::Icon::None, "Cancel") !=
            dlg::Result::Yes)
            return;
        g.gComSetCancelled = 1;
        g.gCommMode = mSavedCommMode;
        unload();
        return;
    }
    g.gComSetCancelled = 1;
    unload();
}

// ---------------------------------------------------------------------------------------
// File menu

void frmComSet3::mnuFileNewDeviceTable_Click() {
    const std::string cr = kCr;
    if (dlg::messageBox("This will remove all devices shown in the Device Explorer display" + cr +
                            "and present you with an empty Device Explorer." + cr + cr + "Do you wish to proceed?",
                        dlg::Buttons::YesNoCancel, dlg::Icon::None, "Clear the Device Explorer?") != dlg::Result::Yes)
        return;
    // Clears the display alone; the library keeps its devices until the next exit or save. Setting
    // mTreeChanged makes Cancel ask first.
    tvwDevTable->clearNodes();
    mTreeChanged = 1;
    CountDevices();
}

void frmComSet3::mnuOpenDeviceTable_Click() {
    const std::string cr = kCr;
    auto& g = ctx_.g;
    if (tvwDevTable->nodeCount() > 0) {
        auto r = dlg::messageBox("WARNING:  opening a new device table will overwrite your current configuration." + cr +
                                     cr + "If you wish to save the current device table, you should do so now before continuing." +
                                     cr + cr + "Save this device table?",
                                 dlg::Buttons::YesNoCancel, dlg::Icon::Question, "Save Device Table?");
        // Cancel stops before anything is touched, while No goes on without saving.
        if (r == dlg::Result::Cancel) return;
        if (r == dlg::Result::Yes) mnuSaveDeviceTableAs_Click();
    }
    dlg::FileDialogRequest req;
    req.kind = dlg::FileDialogKind::Open;
    req.filter = " TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*";
    req.hideReadOnly = req.overwritePrompt = req.pathMustExist = true; // flags 2054
    auto file = dlg::fileDialog(req);
    if (!file.ok) return;
    const VqApi& api = vqApi();
    for (;;) {
        // The device API reads only into an empty list: restart it through the shell, which
        // registers the program's message window with it again.
        mListDestroyed = true;
        ctx_.shell.restartDeviceApi();
        // If the library has no read function, the code 1 takes the same path as a failed read.
        VQApiErrorCode rc = api.VQReadDeviceFile ? api.VQReadDeviceFile(file.fileName.c_str()) : 1;
        if (rc == VQ_SUCCESS) {
            // Rebuilds the tree from the file's devices. The file name and caption change after a
            // successful read, so they do not name a table that was not loaded.
            LoadtvwDevTable();
            g.gDeviceTableFile = file.fileName;
            setCaption();
            CountDevices();
            return;
        }
        // OK restarts the API and reads again. On Cancel the former tree stays on screen with
        // mListDestroyed still set, so its keys are not taken for handles.
        if (dlg::messageBox("Error opening the file: " + file.fileName + cr + deviceTableReadError(file.fileName, rc) +
                                cr + "Try Again?",
                            dlg::Buttons::OKCancel, dlg::Icon::Question, "Open File") != dlg::Result::OK)
            return;
    }
}

DeviceTableWrite frmComSet3::writeTable(const std::string& path) {
    // Each device of the tree once: the list is emptied and rebuilt from the tree before
    // writing, so devices written before (or no longer in the tree) are not written again.
    destroyAll();
    CreateDeviceTable();
    return writeDeviceTable(path);
}

void frmComSet3::mnuFileSaveDeviceTable_Click() {
    auto& g = ctx_.g;
    // A table that has no file yet needs a name, so this becomes Save As.
    if (g.gDeviceTableFile.empty()) {
        mnuSaveDeviceTableAs_Click();
        return;
    }
    if (const DeviceTableWrite w = writeTable(g.gDeviceTableFile); !w.ok())
        dlg::messageBox(w.message(g.gDeviceTableFile), dlg::Buttons::OK, dlg::Icon::Exclamation,
                        "Save File Disk Error");
}

void frmComSet3::mnuSaveDeviceTableAs_Click() {
    const std::string cr = kCr;
    auto& g = ctx_.g;
    dlg::FileDialogRequest req;
    req.kind = dlg::FileDialogKind::Save;
    req.fileName = g.gDeviceTableFile;
    req.filter = "TUNEDECK Device Table Files (*.tbl)|*.TBL|All Files|*.*";
    req.hideReadOnly = req.overwritePrompt = req.pathMustExist = true; // flags 2054
    auto file = dlg::fileDialog(req);
    if (!file.ok) return;
    // The list is rebuilt once, ahead of the loop, so "Try Again" repeats the writing alone and
    // does not create the devices again.
    destroyAll();
    CreateDeviceTable();
    for (;;) {
        const DeviceTableWrite w = writeDeviceTable(file.fileName);
        if (w.ok()) {
            // The name, the caption and the change flag are updated after the write has worked;
            // giving up keeps the former file as the current one.
            g.gDeviceTableFile = file.fileName;
            setCaption();
            mTreeChanged = 0;
            return;
        }
        if (dlg::messageBox(w.message(file.fileName) + cr + "Try Again?", dlg::Buttons::OKCancel,
                            dlg::Icon::Question, "Save File Disk Error") != dlg::Result::OK)
            return;
    }
}

// ---------------------------------------------------------------------------------------
// What the serial drive scan enters

bool frmComSet3::addDriveNode(const ExplorerDriveNode& d) {
    // A key the tree refuses is reported as false instead of an exception, so the scan can carry
    // on with its next drive.
    try {
        auto* n = tvwDevTable->add(QString::fromStdString(d.parentKey), QString::fromStdString(d.key),
                                   QString::fromStdString(d.text), QString::fromStdString(d.image));
        n->setTag(QString::fromStdString(d.tag));
        tvwDevTable->ensureVisible(n);
        return true;
    } catch (const kit::TreeKeyError&) {
        return false;
    }
}

bool frmComSet3::hasNode(const std::string& key) const { return tvwDevTable->contains(QString::fromStdString(key)); }

void frmComSet3::addPortNode(const std::string& key) {
    const QString k = QString::fromStdString(key);
    // Calling this for a port that is already there changes nothing. A new port shows its bare
    // name until SetBaudRate adds the rate, and its tag equals its key, which marks it as a port
    // for the other methods.
    if (tvwDevTable->contains(k)) return;
    auto* n = tvwDevTable->add("", k, k, "comicon");
    n->setTag(k);
}

int frmComSet3::childCount(const std::string& key) const {
    auto* n = tvwDevTable->node(QString::fromStdString(key));
    // An unknown key and a node without children both give 0.
    return n ? n->childCount() : 0;
}

bool frmComSet3::removeFirstChild(const std::string& key) {
    auto* n = tvwDevTable->node(QString::fromStdString(key));
    // False means there was nothing left to remove, so a caller can repeat the call until then.
    if (!n || n->childCount() == 0) return false;
    tvwDevTable->remove(n->childNode(0));
    return true;
}

void frmComSet3::removeNode(const std::string& key) { tvwDevTable->remove(QString::fromStdString(key)); }

void frmComSet3::refresh() {
    tvwDevTable->update();
    // The methods above that add and remove nodes do not update the counts, so they are brought up
    // to date here.
    CountDevices();
}

} // namespace tunedeck::configurator
