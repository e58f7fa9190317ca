// The configuration program's main window: start-up (load), the idle poll of the current
// axis, axis activation, the operation-mode, SERCOS phase and baud-rate lists, and exit.
#pragma once

#include "app/main_layout.h"
#include "app/settings.h"
#include "context/screen_context.h"
#include "context/screen_ids.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "ui_frmTuneDeck3.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tunedeck::configurator {

// The window's controls are declared once, in forms/frmTuneDeck3.ui; through the generated
// Ui class they are members under their names (cboDevice, mnuBackup, pbtPosition). Control
// arrays and the toolbar's keys are gathered in MainWindowControls.
class frmTuneDeck3 : public QMainWindow, public Ui::frmTuneDeck3, public MainWindowControls {
    Q_OBJECT
public:
    // The start-up screens, help and the device list come through the context's shell
    // services; tool screens through the program's registry.
    explicit frmTuneDeck3(ScreenContext& context, QWidget* parent = nullptr);
    ~frmTuneDeck3() override;

    // How the program ends "at once" (default: the process exits with the code).
    std::function<void(int)> endProgram;

    void Form_Load();
    // Starts the idle loop (once).
    void Form_Activate();
    void Form_Deactivate() { mPollingActive = 1; }
    void Form_QueryUnload(int& cancel, int unloadMode);
    void Form_Unload(int& cancel);
    void Form_KeyDown(int keyCode, int shift);
    // One pass of the idle loop.
    void pollPass();

    void cboDevice_Click();
    // Selects, without activating it, the axis the Device Explorer asked for (cboDevice_Click).
    void reselectAxis(const std::string& name);
    void cboOpmode_Click();
    void cboSercosBaudRate_Click();
    void cboSercosPhase_Click();

    // Layouts by device kind: which menus, toolbar keys, status boxes, lists and diagram
    // blocks the current axis has. They only set the window's own controls.
    void SetupSerialLayout();
    void SetupSercosLayout();
    void SetupVlscLayout();
    void ShowOpmodeDiagram(int16_t opmode);
    void ShowControllerDiagram(int16_t opmode);
    // Amplifier and motor labels, the caption, and the off-line/demo menus.
    void UpdateAmplifierLabel();
    void UpdateMotorLabel();
    void UpdateModeMenus();
    // The layout and diagram of the current device kind (gControllerType), in that order.
    void SetupLayoutByKind();
    // The mode items, motor-type items and device-type items of the Options menu.
    void mnuOffLine_Click();
    void mnuDemo_Click();
    void mnuOptionsMotor_Click(int16_t index);
    void mnuVLTRB_Click();
    void mnuVLXRBAnalog_Click();
    void mnuVLFRX_Click();
    void mnuQuark_Click();
    void mnuVLMC_Click();
    void mnuVLSC_Click();
    // Registers the mode, motor-type and device-type commands (from registerCommands).
    void registerModeCommands();

    // Opening the tool screens, and the common rebuild after a screen closed.
    void OpenToolScreen(int16_t index);
    void RebuildDisplay(bool identify);
    // Shows a tool screen modal through the screen registry (app/tool_screens.h) with its
    // page preset (-1: none) and returns when it has closed (openers.cpp). False: the screen
    // was open already and only came to the front.
    bool openScreen(const QString& screen, int16_t page = -1);
    bool openScreen(ScreenId screen, int16_t page = -1);
    // How every opener of the window opens its screen (openScreenOnce): a screen open
    // already is only raised and activated, and nothing else of the opener runs; otherwise
    // the page rule is read, the screen shown, and `afterClose` (the rebuild, a screen
    // chained after it) follows its close. True when the screen opened and closed.
    bool openThen(ScreenId screen, const PageRule& page, const AfterClose& afterClose);
    bool openThen(ScreenId screen, int16_t page, const AfterClose& afterClose);
    // Openers that read or refill the device list (openers.cpp).
    void mnuComSet_Click();
    void mnuScan_Click();
    void mnuComSet2_Click();
    void pbtSetDevice_Click();
    void pbtViewFlags_Click(int16_t index);
    // The SERCOS or VLSC status screen on page `index`; after its close the window is laid
    // out again and `afterClose` follows.
    void openViewFlags(int16_t index, const AfterClose& afterClose);
    // Enable, stop and fault buttons (buttons.cpp).
    void optEnable_Click(int16_t index);
    void optSysEnable_Click(int16_t index);
    void optSysMotion_Click(int16_t index);
    void pbtStop_Click();
    void pbtClearFaults_Click(int16_t index);
    // "Display com. startup" (other_commands.cpp).
    void mnuStartup_Click();

    // Named commands: every menu item, toolbar key and diagram block runs the command named
    // after its control (e.g. "mnuExit"). The openers register themselves; the layout only
    // knows the names. runCommand returns false when no command has that name.
    bool runCommand(const QString& name);
    void addCommand(const QString& name, std::function<void()> command);
    bool hasCommand(const QString& name) const { return commands_.count(name) != 0; }

    // Closes without the question (a test harness or the session manager asked to close):
    // the unload's steps run all the same.
    void exitNow();
    // Ends the program at once after the caller's own saving (the start screen's Exit): the
    // poll stops, the device API is terminated once, endProgram runs and the load goes no
    // further.
    void endNow(int code) { leave(code); }

    // Control arrays of the form, and the Help menu's own item.
    std::array<QLineEdit*, 5> txtStatus{};
    kit::ControlArray<kit::OptionButton> optEnable, optSysEnable, optSysMotion;
    QAction* mnuHelp = nullptr;
    TD3Routines::MotorMenu mnuOptionsMotor{};

    int16_t mStopPolling = 0;
    int16_t mPollingActive = 0;
    int32_t mInDeviceClick = 0;
    int16_t mProgramChange = 0;

    kit::PollLoop& poll() { return poll_; }
    bool loaded() const { return loaded_; }
    bool settingsLoaded() const { return settingsLoaded_; }
    int commErrorState() const { return commError_; }
    // Called once the first poll pass has run.
    std::function<void()> onFirstPoll;
    // What the enable box shows for the first set bit of a disabled drive's STATUS reasons.
    static constexpr const char* kDisableReasons[6] = {"No Remote (H/W) Enable", "No Software (S/W) Enable",
                                                       "No DIP Switch Enable",   "Fault Disable",
                                                       "Vel Loop Design Fail",   "Encoder not Initialized"};
    // Largest number of phase commands one activation sends while raising a ring.
    static constexpr int kMaxRingSteps = 12;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Wires the form's controls: handlers, control arrays, commands of named controls, the
    // toolbar's spacer and pictures (once, from the constructor).
    void wireForm();
    // Sizes that follow the texts: boxes wide enough for every text the program puts in
    // them, the window back to what its layout needs after a layout change.
    void fitTexts();
    void fitWindow();
    // Helpers of the layouts, labels and mode menus (src/layouts.cpp, src/modes.cpp).
    void syncMotorMarks();
    void placeDeviceFrame(bool besideAxis);
    // Shows and hides the controls a layout decides on, from the table of layouts.
    void showLayoutControls(int kind);
    void fillOpmodeList(bool vlsc);
    void setFeedbackCaption();
    void setPlaceHolderWidth(int twips);
    void markDeviceType(QAction* marked);
    void showLimitMenus(char set);
    void leaveOffLine(bool demo);
    // Registers the commands of the menus, toolbar keys and diagram blocks.
    void registerCommands();
    // Runs one statement of the load under its error handling; false when the user chose
    // Cancel (the program has ended).
    bool step(const std::function<void()>& statement);
    void leave(int code);
    void rebuild();
    void controllerRoad();
    void serialRoad();
    void offLineDisplay(const std::string& text);
    void pollSerial();
    void pollController();
    void serialCommError();
    void setText(QWidget* control, const QString& text);
    void setStatus(QWidget* control, const QString& text, uint32_t bgr);

    ScreenContext& ctx_;
    kit::PollLoop poll_;
    std::map<QString, std::function<void()>> commands_;
    int commError_ = 0;
    bool loaded_ = false;
    bool settingsLoaded_ = false;
    bool unloaded_ = false;
    bool ended_ = false;
    bool firstPoll_ = true;
    bool offLineShown_ = false;  // the last pass wrote the off-line or demo texts
};

} // namespace tunedeck::configurator
