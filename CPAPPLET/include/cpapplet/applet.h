// The card applet's inner workings: its globals, the card library it loads at each double
// click, the panel, the About box and (NT 4 build) the advanced driver settings. The
// Control Panel only uses CPlApplet (cpl.h); this header is for the host's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <QDialog>

#include "cpapplet/cpl.h"
#include "platform/dynlib.h"
#include "vlmc32.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tunedeck::cpapplet {

// Resource texts and numbers.
inline constexpr const char* kAppletName = "Veltra MC";        // string 1
inline constexpr const char* kAppletInfo = "Veltra MC Applet"; // string 2
inline constexpr uint32_t kAppletIcon = 136;
inline constexpr const char* szInterfaceDll = "VLMC32.DLL";
inline constexpr const char* szVlmcPanel = "Vantorq Motion Control Group";
inline constexpr const char* szParameterPath = "SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters";
inline constexpr const char* szDevicePath = "SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters\\Device0";
#ifdef VLMCAPP_NT4
inline constexpr bool kNt4 = true;
#else
inline constexpr bool kNt4 = false;
#endif

// The tree's images, in image-list order.
enum Image { ImageCard = 0, ImageDetail = 1, ImageMessage = 2, ImageUnreadable = 3 };
// Item data roles of the tree's nodes: the item data (card index) and the image.
inline constexpr int kItemDataRole = Qt::UserRole;
inline constexpr int kImageRole = Qt::UserRole + 1;

struct LegacyAdapterSetting {
    uint32_t MemoryMappedBaseAddress = 0;
    uint32_t InterruptNumber = 0;
};

// The applet's globals (one Control Panel process).
struct Globals {
    tunedeck::dynlib::Library hInterfaceDll;
    decltype(&VqiVlmcOpen) pfn_VqiVlmcOpen = nullptr;
    decltype(&VqiVlmcClose) pfn_VqiVlmcClose = nullptr;
    decltype(&VqiVlmcGetVersion) pfn_VqiVlmcGetVersion = nullptr;
    decltype(&VqiVlmcGetAdapterConfig) pfn_VqiVlmcGetAdapterConfig = nullptr;
    VLMC_HANDLE hDriver = VLMC_INVALID_HANDLE_VALUE;
    int NumberOfAdapters = 0;
    bool bDriverRunning = false;
    bool bCommCtrlInit = false;
    // Why the driver is not open: the load's, the look-up's or the open's own error.
    uint32_t openError = 0;
    // NT 4 build: the advanced settings as last read or edited.
    uint32_t LegacyAdapters = 1;
    bool LegacyMode = false;
    std::array<LegacyAdapterSetting, 4> LegacyAdapterSettings{};
    uint32_t dwCurrentAdapter = 0;
};
Globals& globals();

// The double click's steps.
bool LoadInterfaceDll(CPL_HWND window);
bool OpenDriverHandle(CPL_HWND window);
// Step 4: closes the driver if it was opened and unloads the library.
void CloseDriverHandle();
bool DoVlmcPanelDlg(QWidget* parent);

// The system error codes the load and the look-up report.
inline constexpr uint32_t ERROR_MOD_NOT_FOUND_CODE = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND_CODE = 127;

// Dialog 102.
class VlmcPanelDlg : public QDialog {
public:
    explicit VlmcPanelDlg(QWidget* parent = nullptr);
    void OnVlmcPanelInitDlg();
    void onAbout();
    void onAdvanced(); // NT 4 build

    QTreeWidget* tree1000 = nullptr;
    QGroupBox* group1018 = nullptr;
    QLabel* label1019 = nullptr;
    QLabel* label1020 = nullptr;
    QLabel* label1021 = nullptr;
    QLabel* text1002 = nullptr;
    QLabel* text1003 = nullptr;
    QLabel* text1004 = nullptr;
    QPushButton* close1 = nullptr;
    QPushButton* about1015 = nullptr;
    QPushButton* advanced1008 = nullptr; // NT 4 build only
};

// Dialog 105.
class AboutDlg : public QDialog {
public:
    explicit AboutDlg(QWidget* parent = nullptr);
    QLabel* nameLine = nullptr;
    QPushButton* ok1 = nullptr;
};

// ---- NT 4 build: advanced driver settings -------------------------------------------------
struct IrqChoice {
    const char* text;
    uint32_t value;
};
inline constexpr std::array<IrqChoice, 9> LegacyIrqChoices{{
    {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"7", 7}, {"10", 10}, {"11", 11}, {"12", 12}, {"15", 15}}};

bool IsValidDpramBase(uint32_t value);
bool ReadDriverParameters(uint32_t& count, bool& mode, std::array<LegacyAdapterSetting, 4>& settings);
bool WriteDriverParameters(uint32_t count, bool mode, const std::array<LegacyAdapterSetting, 4>& settings);
// The card key of index 0..3 (the last character of szDevicePath replaced by the digit).
std::string deviceKey(uint32_t index);

// Dialog 104.
class AdvancedDlg : public QDialog {
public:
    explicit AdvancedDlg(QWidget* parent = nullptr);
    void OnAdvancedInitDlg();
    void EnableLegacyControls(bool enable);
    bool StoreAdapterSettings();
    void ShowAdapterSettings();

    // WM_COMMAND by control.
    void onApply();
    void onOk();
    void onLegacyMode();
    void onCardSelEndOk();
    void onCountSelEndOk();
    void onCancel();

    void reject() override; // Escape does not end the dialog

    QCheckBox* legacy1009 = nullptr;
    QLabel* label1030 = nullptr;
    QComboBox* count1026 = nullptr;
    QLabel* label1031 = nullptr;
    QComboBox* card1023 = nullptr;
    QLabel* label1032 = nullptr;
    QLineEdit* base1027 = nullptr;
    QLabel* label1033 = nullptr;
    QComboBox* irq1025 = nullptr;
    QPushButton* ok1029 = nullptr;
    QPushButton* apply3 = nullptr;
    QPushButton* cancel1028 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void storeAndWrite(bool end);
};

} // namespace tunedeck::cpapplet
