#include "connection/frmScanDrv.h"

#include "comm/comm_library.h"
#include "comm/globals.h"
#include "comm/names.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "context/screen_faces.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/text.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/serial.h"

#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <optional>

namespace tunedeck::configurator {

namespace {

Globals& G() { return globals(); }

constexpr int kAddresses = kMultidropAddresses;
constexpr int32_t kLowRate = 9600;
constexpr int32_t kHighRate = 19200;

const char* const kNoPortText =
    "No COM Ports are open.\rClick Com Setup button to open a COM port for scanning.";

const char* const kFailureText =
    "Error--TUNEDECK could not detect any active axes.\r\r"
    "** Check your serial connections and drive power. **\r\r"
    " You can make any of the three choices:\r\r"
    "  o Scan for drives again.\r"
    "  o Enter the Communications Setup screen.\r"
    "  o 'Cancel' to end scanning.\r";

// Holds the program-wide event-suppress flag at `value` for a scope. The program binds the
// screen kit's flag to the globals' one; holding both keeps the scan right where nothing
// bound them. Every way out (a throw too) puts back what they held.
class HoldSuppress {
public:
    explicit HoldSuppress(int16_t value) : globals_(G().gSuppressEvents, value), kit_(kit::gSuppressEvents(), value) {}

private:
    kit::ChangeGuard<int16_t> globals_;
    kit::ChangeGuard<int16_t> kit_;
};

// The baud-rate table has entries for COM 1 to COM 99 only.
int32_t* comBaudEntry(int16_t port) {
    if (port < 1 || port > static_cast<int16_t>(G().gComBaudRates.size())) return nullptr;
    return &G().gComBaudRates[static_cast<size_t>(port - 1)];
}

// One prompt search without error boxes. The address starts at -1, so a search the
// communication layer does not run (a SERCOS axis is current and the Device Explorer is
// closed) counts as nobody answering rather than as the drive at address 0.
// A prompt the search did not see itself but that was read on the line since the probe
// before (`heardBefore`, the line's count of prompts then) counts as the search's: a drive
// that answers a selection after its window may have its prompt read by the layer, which
// reads what a drive still owes before the next selection goes out.
int16_t probePrompt(uint64_t& heardBefore) {
    int16_t address = -1;
    int16_t timedOut = 0;
    CommLibrary::FindSerialPrompt(address, timedOut, int16_t{0});
    const OwedAnswers::PromptsHeard heard = G().serialAccount.promptsHeard();
    if (address < 0 && heard.count > heardBefore && heard.address >= 0) address = static_cast<int16_t>(heard.address);
    heardBefore = heard.count;
    return address;
}

void selectAddress(int address) {
    TD3Routines::SerialOutput(std::string("\\") + frmScanDrv::AddressChar(address) + "\r");
}

QPushButton* makeButton(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

char frmScanDrv::AddressChar(int address) { return MultidropChar(address); }

QString frmScanDrv::AxisCaption(int address) {
    if (address == 0) return QStringLiteral("RS-232");
    return QStringLiteral("Axis ") + QLatin1Char(AddressChar(address));
}

frmScanDrv::frmScanDrv(ScreenContext& context, QWidget* parent) : kit::Screen(parent), ctx_(context) {
    setObjectName(ids::frmScanDrv.qname());
    // The scan shows its progress as it goes.
    setShownAfterFirstReads(false);
    auto* outer = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    lbl1 = new QLabel(QStringLiteral("SCANNING FOR DRIVES. . ."), this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    QFont titleFont = lbl1->font();
    titleFont.setPointSize(18);
    titleFont.setItalic(true);
    lbl1->setFont(titleFont);
    lbl1->setAlignment(Qt::AlignCenter);
    pbtCancelScan = makeButton(QStringLiteral("Stop Scan"), this);
    pbtCancelScan->setObjectName(QStringLiteral("pbtCancelScan"));
    top->addWidget(lbl1, 1);
    top->addWidget(pbtCancelScan, 0, Qt::AlignTop | Qt::AlignRight);
    outer->addLayout(top);

    fraScan = new QFrame(this);
    fraScan->setObjectName(QStringLiteral("fraScan"));
    fraScan->setFrameShape(QFrame::Box);
    auto* grid = new QGridLayout(fraScan);
    for (int a = 0; a < kAddresses; ++a) {
        auto* b = makeButton(AxisCaption(a), fraScan);
        b->setObjectName(QStringLiteral("pbtAxis(%1)").arg(a));
        grid->addWidget(b, a / 8, a % 8);
        pbtAxis.add(a, b);
        kit::setBackColor(*b, kNotFound);
    }
    outer->addWidget(fraScan);

    lowerPanel_ = new QWidget(this);
    auto* lower = new QVBoxLayout(lowerPanel_);
    lower->setContentsMargins(0, 0, 0, 0);
    lblNoScan = new QLabel(lowerPanel_);
    lblNoScan->setObjectName(QStringLiteral("lblNoScan"));
    lblNoScan->setWordWrap(true);
    lower->addWidget(lblNoScan, 1);
    auto* buttons = new QHBoxLayout;
    pbtComSet = makeButton(QStringLiteral("Com\nSetup"), lowerPanel_);
    pbtComSet->setObjectName(QStringLiteral("pbtComSet"));
    pbtScan = makeButton(QStringLiteral("Scan for\nDrives"), lowerPanel_);
    pbtScan->setObjectName(QStringLiteral("pbtScan"));
    pbtCancel = makeButton(QStringLiteral("Cancel"), lowerPanel_);
    pbtCancel->setObjectName(QStringLiteral("pbtCancel"));
    buttons->addWidget(pbtComSet);
    buttons->addWidget(pbtScan);
    buttons->addWidget(pbtCancel);
    lower->addLayout(buttons);
    outer->addWidget(lowerPanel_);
    lowerPanel_->hide();

    connect(pbtCancelScan, &QPushButton::clicked, this, [this] { pbtCancelScan_Click(); });
    connect(pbtScan, &QPushButton::clicked, this, [this] { pbtScan_Click(); });
    connect(pbtComSet, &QPushButton::clicked, this, [this] { pbtComSet_Click(); });
    connect(pbtCancel, &QPushButton::clicked, this, [this] { pbtCancel_Click(); });
}

kit::Bgr frmScanDrv::axisColor(int address) const { return kit::backColor(pbtAxis(address)); }

void frmScanDrv::setAxisColor(int address, kit::Bgr color) {
    kit::setBackColor(pbtAxis(address), color);
}

std::vector<int> frmScanDrv::foundAddresses() const {
    std::vector<int> found;
    for (int a = 0; a < kAddresses; ++a) {
        kit::Bgr c = axisColor(a);
        if (c == kSelected || c == kFound) found.push_back(a);
    }
    return found;
}

void frmScanDrv::setHeightTwips(int twips) {
    mHeightTwips = twips;
    lowerPanel_->setVisible(twips > kSmallHeight);
    setFixedHeight(kit::twipsToPixelsY(twips, this));
}

void frmScanDrv::showNoScan(const std::string& text) {
    mNoScanText = text;
    QString shown = kit::fromCp1252(text);
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lblNoScan->setText(shown);
    setHeightTwips(kGrownHeight);
    kit::CenterForm(*this);
}

void frmScanDrv::Form_Load() {
    mStopRequest = 0;
    mNoScanText.clear();
    lblNoScan->clear();
    for (int a = 0; a < kAddresses; ++a) setAxisColor(a, kNotFound);
    setHeightTwips(kSmallHeight);
    kit::SetFormFonts(*this);
    kit::CenterForm(*this);
    kit::SetFormCaption(*this, " Drive Scan", G().gCaptionString, G().gCommMode);
    kit::setMousePointer(kit::MousePointer::Hourglass);
}

void frmScanDrv::Form_Activate() {
    // The activation that follows a settings screen shown from inside a running scan
    // starts no second scan.
    if (mScanning) return;
    auto& g = G();
    if (g.gCommMode != kOnLine) {
        unload();
        return;
    }
    if (!g.Comm1.portOpen()) {
        int16_t r = TD3Routines::OpenComPort(g.gComPort, g.gBaudRate);
        if (r == kComPortChangeSettings) {
            ctx_.open(this, ids::frmComSet);
            if (!isLoaded()) return;
            if (g.gCommMode != kOnLine) {
                unload();
                return;
            }
        } else if (r == kComPortStayOffLine) {
            kit::setMousePointer(kit::MousePointer::Default);
            showNoScan(kNoPortText);
            return;
        }
    }
    kit::setMousePointer(kit::MousePointer::Hourglass);
    ScanSerialDrives();
}

bool frmScanDrv::showComSetDuringScan() {
    bool stop = false;
    ctx_.open(this, ids::frmComSet, kNoPagePreset, [&] {
        // The screen's activation after the settings screen closes: off the line, it unloads.
        if (!isLoaded()) {
            stop = true;
        } else if (G().gCommMode != kOnLine) {
            unload();
            stop = true;
        }
    });
    return stop;
}

void frmScanDrv::ScanSerialDrives() {
    if (mScanning || !isLoaded()) return;
    auto& g = G();
    // The screen object may go with its owner while window messages run.
    QPointer<frmScanDrv> self(this);
    mScanning = true;
    struct Done {
        QPointer<frmScanDrv>& screen;
        ~Done() {
            if (screen) screen->mScanning = false;
        }
    } done{self};

    mStopRequest = 0;
    // Scan for Drives can be pressed after the port failed to open: open it first.
    if (!g.Comm1.portOpen()) {
        int16_t r = TD3Routines::OpenComPort(g.gComPort, g.gBaudRate);
        if (r == kComPortChangeSettings && showComSetDuringScan()) return;
        if (!g.Comm1.portOpen()) {
            kit::setMousePointer(kit::MousePointer::Default);
            showNoScan(kNoPortText);
            return;
        }
    }

    const int32_t startBaud = g.gBaudRate;
    repaint();
    TD3Routines::SerialOutput("\\*\r");
    TD3Routines::SerialOutput("PROMPT=1\r");

    for (;;) {
        kit::setMousePointer(kit::MousePointer::Hourglass);
        setAxisColor(0, kProbing);
        TD3Routines::SerialOutput("\r");
        CommLibrary::FlushSerialInput();
        TD3Routines::SerialOutput("\\0\r");
        // From here on, a prompt read on the line answers a probe of this pass.
        uint64_t heard = g.serialAccount.promptsHeard().count;
        if (probePrompt(heard) == 0) {
            setAxisColor(0, kSelected);
            g.gSerialAddress = 0;
            break;
        }
        setAxisColor(0, kNotFound);
        int firstFound = 0;
        bool zeroLate = false;
        for (int a = 1; a < kAddresses; ++a) {
            QCoreApplication::processEvents();
            // Cancel or the close box acted meanwhile: leave the closed screen alone.
            if (!self || !isLoaded()) return;
            if (mStopRequest != 0) break;
            setAxisColor(a, kProbing);
            selectAddress(a);
            int16_t answered = probePrompt(heard);
            // A drive busy, or behind a device server, may answer its selection after its
            // window: its prompt, naming it, then comes in a later probe's. It is there; the
            // probe in hand looks on for its own prompt, a window more. The drive at address
            // 0 so found ends the pass, as it does when it answers in its own window.
            if (answered == 0) {
                setAxisColor(a, kNotFound);
                zeroLate = true;
                break;
            }
            while (answered >= 1 && answered < a && axisColor(answered) == kNotFound) {
                setAxisColor(answered, kFound);
                if (firstFound == 0 || answered < firstFound) firstFound = answered;
                answered = probePrompt(heard);
            }
            if (answered == a) {
                setAxisColor(a, kFound);
                if (firstFound == 0) firstFound = a;
            } else {
                setAxisColor(a, kNotFound);
            }
        }
        if (zeroLate) {
            setAxisColor(0, kSelected);
            selectAddress(0);
            g.gSerialAddress = 0;
            int16_t answered = -1, timedOut = 0;
            CommLibrary::FindSerialPromptForTerminal(answered, timedOut);
            break;
        }
        if (firstFound != 0) {
            setAxisColor(firstFound, kSelected);
            setAxisColor(0, kNotFound);
            selectAddress(firstFound);
            g.gSerialAddress = static_cast<int16_t>(firstFound);
            // The drive's answer to its selection is read here, also while the terminal is
            // open: a drive answers a while after the selection, and an answer left on the
            // line would meet whatever comes next (the identification that follows the scan
            // would read it as VER's echo). The terminal is given what was read, so it shows
            // the drive's prompt as when it read the answer itself.
            int16_t answered = -1, timedOut = 0;
            CommLibrary::FindSerialPromptForTerminal(answered, timedOut);
            break;
        }
        if (g.gBaudRate == startBaud) {
            g.gBaudRate = g.gBaudRate == kLowRate ? kHighRate : kLowRate;
            if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) == kComPortChangeSettings && showComSetDuringScan())
                return;
            continue;
        }
        // Both rates tried.
        g.gBaudRate = startBaud;
        bool closeNow = false;
        if (TD3Routines::OpenComPort(g.gComPort, g.gBaudRate) == kComPortChangeSettings) {
            ctx_.open(this, ids::frmComSet);
            if (!self || !isLoaded()) return;
            closeNow = g.gCommMode != kOnLine;
        }
        g.gSerialAddress = 0;
        g.gComActive = 0;
        kit::setMousePointer(kit::MousePointer::Default);
        showNoScan(kFailureText);
        g.gDevicesDefined = 0;
        if (g.gNumControllers >= 1 || closeNow) unload();
        return;
    }

    g.gComActive = -1;
    if (int32_t* entry = comBaudEntry(g.gComPort)) *entry = g.gBaudRate;
    enterFoundDrives();
    kit::setMousePointer(kit::MousePointer::Default);
    unload();
}

void frmScanDrv::enterFoundDrives() {
    auto& g = G();
    const std::vector<int> found = foundAddresses();
    const std::string port = "COM" + std::to_string(g.gComPort);

    if (g.gDeviceExplorerOpen != 0) {
        auto* explorer = kit::findOpenScreen<ExplorerComTree>(ids::frmComSet3.qname());
        for (int a : found) {
            ExplorerDriveNode node;
            node.parentKey = port;
            // The colon keeps the key apart from every port node's key and from the drives
            // of other ports (COM1 address 15 is "COM1:15", COM11 address 5 "COM11:5").
            node.key = port + ":" + std::to_string(a);
            node.text = std::string("Axis ") + AddressChar(a);
            node.image = "vlicon";
            node.tag = "111" + std::to_string(g.gComPort);
            if (explorer) explorer->addDriveNode(node);
        }
        if (explorer) explorer->refresh();
        return;
    }
    if (g.gNumControllers != 0) return;

    const VqApi& api = vqApi();
    if (api.VQTerminate) api.VQTerminate();
    if (api.VQInitialize) api.VQInitialize();
    g.gDevicesDefined = 0;
    kit::ComboBox* mainList = ctx_.shell.mainDeviceList();
    auto terminal = [&]() -> TerminalFace* {
        if (g.gTerminalOpen == 0) return nullptr;
        return kit::findOpenScreen<TerminalFace>(ids::frmTerminal.qname());
    };
    auto terminalList = [&]() -> kit::ComboBox* {
        TerminalFace* t = terminal();
        return t ? t->terminalDeviceList() : nullptr;
    };
    {
        HoldSuppress suppress(-1);
        if (mainList) mainList->clearList();
        if (kit::ComboBox* t = terminalList()) t->clearList();
    }

    const int32_t* entry = comBaudEntry(g.gComPort);
    const int32_t baud = entry ? *entry : g.gBaudRate;
    std::string parity = g.gParity;
    std::transform(parity.begin(), parity.end(), parity.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const int16_t parityFlag = parity.find('N') != std::string::npos ? 0 : 1;
    for (int a : found) {
        if (!api.VQCreateSerialAxis) break;
        const std::string name = std::string("Axis ") + AddressChar(a);
        VQHANDLE h = api.VQCreateSerialAxis(VQ_PRODUCT_DRIVE, name.c_str(), VQ_COMM_SERIAL, port.c_str());
        if (h == 0) continue;
        g.gDevicesDefined = 1;
        if (api.VQDeviceSetCommProperties)
            api.VQDeviceSetCommProperties(h, static_cast<int16_t>(baud), g.gDataBits, parityFlag,
                                          g.gStopBits);
    }

    HoldSuppress suppress(1);
    if (g.gDevicesDefined == 1) {
        TD3Routines::FillDeviceCombo();
        if (TerminalFace* t = terminal()) t->FillTerminalDeviceCombo();
    }
    if (mainList && mainList->count() > 0) {
        mainList->setListIndex(0);
        if (kit::ComboBox* t = terminalList(); t && t->count() > 0) t->setListIndex(0);
    }
}

void frmScanDrv::pbtCancelScan_Click() { mStopRequest = 1; }

void frmScanDrv::pbtScan_Click() { ScanSerialDrives(); }

void frmScanDrv::pbtComSet_Click() {
    {
        kit::HourglassPointer hourglass;
        ctx_.open(this, ids::frmComSet);
    }
    kit::setMousePointer(kit::MousePointer::Default);
    // The activation that follows the settings screen scans again when on-line.
    if (isLoaded()) Form_Activate();
}

void frmScanDrv::pbtCancel_Click() {
    auto& g = G();
    kit::setMousePointer(kit::MousePointer::Hourglass);
    if (g.gComActive == 0 && g.gCommMode == kOnLine) {
        g.gCommMode = kOffLine;
        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
    }
    TD3Routines::IdentifyDrive();
    kit::setMousePointer(kit::MousePointer::Default);
    unload();
}

void frmScanDrv::Form_QueryUnload(int& cancel, int unloadMode) {
    (void)cancel;
    (void)unloadMode;
    auto& g = G();
    // A running scan stops before its next address and leaves the closed screen alone.
    mStopRequest = 1;
    if (!g.Comm1.portOpen() && g.gCommMode == kOnLine) g.gCommMode = kOffLine;
}

void ShowScanDrv(ScreenContext& context, QWidget* owner) {
    frmScanDrv screen(context, owner);
    screen.showModal();
}

void ScanComPortForExplorer(ScreenContext& context, int16_t port, ExplorerComTree& tree, QWidget* owner) {
    auto& g = G();
    const std::string key = "COM" + std::to_string(port);
    const int16_t savedMode = g.gCommMode;
    // Why the port would not open, when that is what failed: the device and the system's
    // reason go into the box and to the standard error.
    std::optional<serial::OpenProblem> problem;
    try {
        const int32_t* entry = comBaudEntry(port);
        g.gBaudRate = entry ? *entry : g.gBaudRate;
        g.gCommMode = kOnLine;
        if (!tree.hasNode(key)) {
            tree.addPortNode(key);
            tree.setTreeChanged();
        }
        while (tree.removeFirstChild(key)) tree.setTreeChanged();
        tree.refresh();

        if (g.Comm1.portOpen()) g.Comm1.setPortOpen(false);
        g.Comm1.setCommPort(port);
        g.Comm1.setSettings(std::to_string(g.gBaudRate) + "," + g.gParity + "," +
                            std::to_string(g.gDataBits) + "," + std::to_string(g.gStopBits));
        try {
            g.Comm1.setPortOpen(true);
        } catch (const serial::CommError& e) {
            problem = serial::explainOpenFailure(e);
            throw;
        }
        g.gComPort = port;

        kit::setMousePointer(kit::MousePointer::Hourglass);
        tree.showScanDrv(context, owner);
        kit::setMousePointer(kit::MousePointer::Default);

        tree.SetBaudRate(port, key);
        const int found = tree.childCount(key);
        if (found > 0) {
            dialogs::messageBox(
                "The scan for serial drives was successful.   " + std::to_string(found) +
                    " drives were detected.",
                dialogs::Buttons::OK, dialogs::Icon::Information, "Serial Drives Detected");
        } else {
            dialogs::messageBox(
                "No drives were detected.\r\r"
                "Make sure that all drives are powered up and connected to\r"
                "the host computer, and that all drives are operating at the same baud rate.",
                dialogs::Buttons::OK, dialogs::Icon::Information, "No Drives Detected");
            tree.removeNode(key);
        }
        tree.setTreeChanged();
    } catch (const std::exception&) {
        kit::setMousePointer(kit::MousePointer::Default);
        std::string text = "Error Opening Com Port:";
        if (problem) {
            log::write(log::Level::Error, "serial", "Error Opening Com Port: " + key + ": " + problem->line());
            text += "\r" + problem->cause;
            if (!problem->advice.empty()) text += "\r" + problem->advice;
        }
        dialogs::messageBox(text + "\r\rUnable to scan " + key, dialogs::Buttons::OK, dialogs::Icon::None,
                            "Can't Open COM Port");
        if (tree.hasNode(key) && tree.childCount(key) == 0) tree.removeNode(key);
    }
    g.gCommMode = savedMode;
    tree.CountDevices();
}

} // namespace tunedeck::configurator
