// The Device Explorer frmComSet3 ("Communication Setup"): the device API's list shown as a
// tree of COM ports, controllers and their axes, which the user edits and which OK turns
// back into the device API's list. The screen also holds the communication mode, the COM
// port of the serial link and the baud rate of COM1.
//
// Node keys: a node mirrored from the device API's list is "<handle>x", a COM port node
// "COM<port>", and a node made on this screen starts with a letter. A key's leading digits
// are therefore a live handle only for mirrored nodes, and only while the list they came
// from lives: once OK or a failed Open destroyed it, `mListDestroyed` keeps every key from
// being taken for a handle.
//
// Tags: product class, product type, comm type and the port digit ("3340" card controller,
// "1230" SERCOS axis, "111<p>" serial axis); a COM port node's tag is "COM<port>". Readers
// take the first four characters; the port itself is the parent's key.
#pragma once

#include "connection/device_table_file.h"
#include "connection/frmScanDrv.h"
#include "context/screen_context.h"
#include "kit/screen.h"
#include "kit/treeview.h"

#include "ui_frmComSet3.h"

#include "vqapi32.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tunedeck::configurator {

class frmComSet3 : public kit::Screen, public Ui::frmComSet3, public ExplorerComTree {
    Q_OBJECT
public:
    explicit frmComSet3(ScreenContext& context, QWidget* parent = nullptr);
    ~frmComSet3() override;

    // Control arrays.
    kit::ControlArray<kit::OptionButton> optOffline;
    kit::ControlArray<kit::OptionButton> optCom1Baud;

    // Menus (the Devices menu is also the tree's context menu).
    QMenuBar* menuBar = nullptr;
    QMenu* mnuFile = nullptr;
    QMenu* mnuDevices = nullptr;
    QMenu* mnuScan = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuFileNewDeviceTable = nullptr;
    QAction* mnuOpenDeviceTable = nullptr;
    QAction* mnuFileSaveDeviceTable = nullptr;
    QAction* mnuSaveDeviceTableAs = nullptr;
    QAction* mnuDevicesAddController = nullptr;
    QAction* mnuDevicesAddSercosDrive = nullptr;
    QAction* mnuDevicesAddSerialDrive = nullptr;
    std::array<QAction*, 5> mnuDevicesAddCommPort{}; // 1..4
    QAction* mnuDevicesRemoveDevice = nullptr;
    QAction* mnuDevicesRenameDevice = nullptr;
    QAction* mnuScanAllDevices = nullptr;
    QAction* mnuScanControllers = nullptr;
    QAction* mnuScanSercosDrives = nullptr;
    QAction* mnuScanSerialPorts = nullptr;
    std::array<QAction*, 5> mnuScanComPort{}; // 1..4
    QAction* mnuHelpHowTo = nullptr;

    // Procedures the other routines of the subsystem call.
    void CountDevices() override;
    void GetDeviceInfo();
    void SetBaudRate(int16_t port, const std::string& key) override;
    void SetBaudRate(int16_t port, kit::TreeNode* node);
    // "?axislist" to the controller; "Not Available" when it fails.
    std::string GetAxisList(VQHANDLE controller);
    std::string BuildNodeTag(VQHANDLE device);
    void LoadtvwDevTable();
    // The tree back into the device API's list, in the tree's collection order. False when
    // a device could not be created (a box named it).
    bool CreateDeviceTable();
    bool VerifySercosAxisNames();

    // Handlers.
    void pbtExit_Click();
    void pbtCancel_Click();
    void ComPortCombo_Click();
    void optCom1Baud_Click(int index);
    void optOffline_Click(int index);
    void mnuDevicesRemoveDevice_Click();
    void mnuDevicesRenameDevice_Click();
    void mnuHelpHowTo_Click();
    // Adding devices by hand (the Devices menu and the tree's context menu).
    void mnuDevicesAddCommPort_Click(int index);
    void mnuDevicesAddController_Click();
    void mnuDevicesAddSercosDrive_Click();
    void mnuDevicesAddSerialDrive_Click();
    // The scans: cards, Ethernet controllers, the dial-up controller, a SERCOS ring, all.
    void mnuScanControllers_Click();
    void ScanEthernetControllers();
    void PicBtn3_Click();
    // Called by the dial-up link screen once the link to the controller is up.
    void mnuScanControllers3();
    void mnuScanSercosDrives_Click();
    void mnuScanAllDevices_Click();
    void pbtScanControllers_Click() { mnuScanControllers_Click(); }
    void pbtScanSercos_Click();
    void PicBtn1_Click();
    void PicBtn2_Click() { ScanEthernetControllers(); }
    void PicBtn4_Click();
    // The COM port scans: port `index` (1 to 4 from the menu), the combo's port from Scan.
    void mnuScanComPort_Click(int index);
    void pbtScanSerial_Click();
    void mnuFileNewDeviceTable_Click();
    void mnuOpenDeviceTable_Click();
    void mnuFileSaveDeviceTable_Click();
    void mnuSaveDeviceTableAs_Click();
    void tvwDevTable_BeforeLabelEdit(int& cancel);
    void tvwDevTable_AfterLabelEdit(int& cancel, QString& newString);
    void tvwDevTable_KeyDown(int& keyCode, int& shift);
    void tvwDevTable_MouseDown(int button, int shift, double x, double y);
    void tvwDevTable_MouseUp(int button, int shift, double x, double y);

    // State the tests and the other screens read.
    bool treeChanged() const { return mTreeChanged != 0; }
    bool listDestroyed() const { return mListDestroyed; }
    // The lists of the last Ethernet controller scan (entries 0 to 128).
    std::array<std::string, 129> mScanNames;
    std::array<std::string, 129> mScanAddresses;
    std::array<std::string, 129> mScanSerials;
    std::array<int16_t, 129> mScanDipSwitches{};
    // The comm type the ring scan opens the selected controller with: 4 after the DPRAM
    // page's Connect, 5 after the Ethernet and RS-232 pages' Connect, 0 before either.
    int32_t mScanKind = 0;
    // The running numbers of the hand-added controllers, SERCOS drives and serial drives:
    // they make keys unique for the whole run of the program, so they are never reset.
    struct RunningNumbers {
        int controller = 0;
        int sercosDrive = 0;
        int serialDrive = 0;
    };
    static RunningNumbers& runningNumbers();
    // Where the context menu pops up; a test replaces it to see the menu without showing it.
    std::function<void(QMenu&, QPoint)> popupMenu;

    // ExplorerComTree: what the serial drive scan enters into this tree.
    bool addDriveNode(const ExplorerDriveNode& node) override;
    bool hasNode(const std::string& key) const override;
    void addPortNode(const std::string& key) override;
    int childCount(const std::string& key) const override;
    bool removeFirstChild(const std::string& key) override;
    void removeNode(const std::string& key) override;
    void refresh() override;
    void setTreeChanged() override { mTreeChanged = 1; }

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    void buildMenus();
    void setCaption();
    // The live handle a node's key names, 0 for a node made here or once the list is gone.
    VQHANDLE keyHandle(const kit::TreeNode* node) const;
    // The card number (comm type 4) or descriptor (comm type 5) a controller node stands for.
    struct ControllerAddress {
        int32_t commType = 4;
        int16_t card = 1;
        std::string descriptor;
    };
    std::optional<ControllerAddress> controllerAddress(const kit::TreeNode* node) const;
    // A query through a temporary controller named `name`, destroyed before returning.
    bool askTemporary(const kit::TreeNode* controllerNode, const char* name, const std::string& command,
                      int32_t length, std::string& reply);
    bool ask(VQHANDLE device, const std::string& command, int32_t length, std::string& reply);
    void destroyAll();
    void leaveWithListChanged();
    // Box naming an Ethernet controller node without "SN:"/"IP:".
    void noAddressBox(const kit::TreeNode* node);
    DeviceTableWrite writeTable(const std::string& path);
    // Removes every controller node of comm type `commType` with its axes.
    void removeControllerNodes(int commType);
    // The ring scan's controller: the node's live handle, else one opened by mScanKind
    // (`owned` then set); 0 when none could be opened.
    VQHANDLE ringScanController(const kit::TreeNode* node, bool& owned);
    // A controller for a command of this screen: the node's live handle, else a temporary
    // one named `name` (`owned` then set, the caller destroys it); 0 when none.
    VQHANDLE nodeController(const kit::TreeNode* node, const char* name, bool& owned);

    ScreenContext& ctx_;
    int16_t mTreeChanged = 0;
    int16_t mSavedCommMode = 0;
    std::string mSavedHelpFile;
    int16_t mSuppressClicks = 0;
    int16_t mRightButtonDown = 0;
    bool mListDestroyed = false;
    // Card numbers of the mirrored controllers, by key.
    std::map<QString, int16_t> mCardOf;
};

} // namespace tunedeck::configurator
