// The serial drive scan screen frmScanDrv: probes every multidrop address (0 to 31) of the
// drives on one COM port, shows the result on a panel of 32 address buttons, leaves the port
// addressed to the first drive found and enters the found drives as serial axes (into the
// device API's list, or into the Device Explorer's tree while that is open). When nobody
// answers it tries the other of the rates 9600 and 19200 once.
//
// The port is the main window's port control (globals().Comm1); the screen reads and writes
// the program-wide variables gComPort, gBaudRate, gComBaudRates, gCommMode, gSerialAddress,
// gComActive, gDevicesDefined, gSuppressEvents, gNumControllers, gDeviceExplorerOpen and
// gTerminalOpen. What it reaches of other screens comes through its context: the serial
// settings (opened by id), the main window's axis list (shell service), the Device Explorer
// and the terminal while they are open (the kit's registry of open screens).
#pragma once

#include "context/screen_context.h"
#include "kit/colors.h"
#include "kit/controls.h"
#include "kit/screen.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tunedeck::configurator {

// A found drive as a node of the Device Explorer tree: a child of the port node `parentKey`
// ("COM" + port number).
struct ExplorerDriveNode {
    std::string parentKey;   // "COM3"
    std::string key;         // unique in the tree: "COM3:12" (never a port node's key)
    std::string text;        // "Axis C"
    std::string image;       // "vlicon"
    std::string tag;         // "111" + port number
};

class frmScanDrv : public kit::Screen {
    Q_OBJECT
public:
    // Face colours of the address buttons (BGR); the colour is also the scan's result.
    static constexpr kit::Bgr kNotFound = 0x808080;
    static constexpr kit::Bgr kProbing = 0x00FFFF;
    static constexpr kit::Bgr kFound = 0xC0C0C0;
    static constexpr kit::Bgr kSelected = 0xFFFFFF;

    // Screen heights in twips: the panel only, and with the message and the three buttons.
    static constexpr int kSmallHeight = 2685;
    static constexpr int kGrownHeight = 5955;

    explicit frmScanDrv(ScreenContext& context, QWidget* parent = nullptr);

    // The character that names a multidrop address: "0" to "9", "A" to "V".
    static char AddressChar(int address);
    // "RS-232" for button 0, else "Axis " and the address character.
    static QString AxisCaption(int address);

    // One complete scan (see the screen's comment above). Does nothing while one runs.
    void ScanSerialDrives();

    // Controls.
    QLabel* lbl1 = nullptr;
    QPushButton* pbtCancelScan = nullptr;
    QFrame* fraScan = nullptr;
    kit::ControlArray<QPushButton> pbtAxis;
    QLabel* lblNoScan = nullptr;
    QPushButton* pbtComSet = nullptr;
    QPushButton* pbtScan = nullptr;
    QPushButton* pbtCancel = nullptr;

    // Event handlers.
    void pbtCancelScan_Click();
    void pbtScan_Click();
    void pbtComSet_Click();
    void pbtCancel_Click();

    // State as the tests and callers read it.
    kit::Bgr axisColor(int address) const;
    // The message shown in lblNoScan, with its CRs ("" when none).
    const std::string& noScanText() const { return mNoScanText; }
    int heightTwips() const { return mHeightTwips; }
    bool stopRequested() const { return mStopRequest != 0; }
    bool scanning() const { return mScanning; }
    // Addresses whose button is white or silver, ascending.
    std::vector<int> foundAddresses() const;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    void setAxisColor(int address, kit::Bgr color);
    void setHeightTwips(int twips);
    void showNoScan(const std::string& text);
    // frmComSet from inside a running scan; true when the scan must end because the
    // screen closed or the program is no longer on-line.
    bool showComSetDuringScan();
    void enterFoundDrives();

    ScreenContext& ctx_;
    int16_t mStopRequest = 0;
    bool mScanning = false;
    int mHeightTwips = kSmallHeight;
    std::string mNoScanText;
    QWidget* lowerPanel_ = nullptr;
};

// Shows the scan screen modally over `owner` (it scans on activation); returns when closed.
void ShowScanDrv(ScreenContext& context, QWidget* owner);

// What the scan needs of the Device Explorer (frmComSet3): its tree tvwDevTable by node key,
// its tree-changed flag and its own routines. The scan finds the open Device Explorer by its
// id among the open screens and enters the drives it found into its tree.
class ExplorerComTree {
public:
    virtual ~ExplorerComTree() = default;
    // Adds a found drive's node, made visible; false when it could not be added (the scan
    // goes on with the next drive).
    virtual bool addDriveNode(const ExplorerDriveNode& node) = 0;
    virtual bool hasNode(const std::string& key) const = 0;
    // A top-level node with this key, text and tag, and the image "comicon".
    virtual void addPortNode(const std::string& key) = 0;
    virtual int childCount(const std::string& key) const = 0;
    // Removes one child of the node; false when it has none.
    virtual bool removeFirstChild(const std::string& key) = 0;
    virtual void removeNode(const std::string& key) = 0;
    virtual void refresh() = 0;
    // mTreeChanged = True.
    virtual void setTreeChanged() = 0;
    // frmComSet3.SetBaudRate(port, port node) and frmComSet3.CountDevices.
    virtual void SetBaudRate(int16_t port, const std::string& key) = 0;
    virtual void CountDevices() = 0;
    // Shows the scan screen modally; the scan enters found drives as children of the port
    // node (addDriveNode). Default: ShowScanDrv(context, owner).
    virtual void showScanDrv(ScreenContext& context, QWidget* owner) { ShowScanDrv(context, owner); }
};

// frmComSet3.mnuScanComPort_Click(n): opens COM n at its table rate, runs the scan screen
// for it with the found drives going under the port's node, and reports how many were
// found ("Serial Drives Detected" / "No Drives Detected"). gCommMode is on-line during the
// scan and restored afterwards.
void ScanComPortForExplorer(ScreenContext& context, int16_t port, ExplorerComTree& tree,
                            QWidget* owner = nullptr);

} // namespace tunedeck::configurator
