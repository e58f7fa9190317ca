// The terminal screen frmTerminal: one large text box through which the user talks to one
// axis at a time. A serial drive on-line gets every key raw and its echo, replies and prompts
// are read from the main window's port every 10 ms; a VLSC axis on-line gets each typed line
// as one controller command (with the file words SEND, UPGRADEFIRMWARE and RETRIEVE); a SERCOS
// drive behind a controller, off-line and demo only echo. Function keys, display modes, the
// checksum calculator, listings, find and the device switch live here too.
//
// When the port's device goes (an adapter unplugged, the far end's terminal closed) while the
// terminal talks to a serial drive, its status and one message box say so, naming the port,
// its device and the cause; nothing typed meanwhile is sent. Once the device is back the terminal
// takes the port up again by itself: the half line the drive may still hold from before the
// loss is erased, as the program's own commands erase one, before anything else goes out.
//
// Its keys are the box's whenever its window is active and no list is open: when its device
// list closes (a pick, Escape) the window takes the keyboard back for the box.
//
// Other screens open it by id (ctx.open(this, ids::frmTerminal)); it returns when closed,
// with gCurrentDevice / gCurrentAxisName naming the axis it last talked to and gCommMode the
// mode it left. The opener identifies the drive again and rebuilds its display.
#pragma once

#include "context/screen_context.h"
#include "context/screen_faces.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "terminal/engines.h"

#include "ui_frmTerminal.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QMenuBar;

namespace tunedeck::configurator {

class frmTerminal : public kit::Screen, public Ui::frmTerminal, public TerminalFace {
    Q_OBJECT
public:
    explicit frmTerminal(ScreenContext& context, QWidget* parent = nullptr);
    ~frmTerminal() override;

    // ---- the box: its text as bytes (CR LF two characters) ----
    const std::string& text() const { return mText; }
    void setText(const std::string& bytes);
    // Selection in byte positions.
    size_t selStart() const;
    size_t selLength() const;
    void setSelection(size_t start, size_t length);
    std::string selectedText() const;
    // TD3Routines.AppendTerminalText on this box.
    void AppendTerminalText(int16_t dataMode, const std::string& chunk);
    // TD3Routines.AppendText: directly at the end, no mode, margin or cap.
    void AppendText(const std::string& bytes);

    // ---- TerminalFace ----
    kit::ComboBox* terminalDeviceList() override { return cboDevice; }
    void FillTerminalDeviceCombo() override { FillDeviceList(); }

    // ---- state ----
    int16_t dataMode() const { return mDataMode; }
    const std::string& typedLine() const { return mTypedLine; }
    bool lineHasText() const { return mLineHasText; }
    const terminal::CommandHistory& history() const { return mHistory; }
    int lastDeviceIndex() const { return mLastDeviceIndex; }
    int32_t helpTopic() const { return mHelpTopic; }
    int keySet() const;

    // ---- menus (names as the program's) ----
    QMenuBar* menuBar = nullptr;
    QMenu *mnuFile = nullptr, *mnuEdit = nullptr, *mnuSettings = nullptr, *mnuComm = nullptr,
          *mnuData = nullptr, *mnuHelp = nullptr;
    QAction *mnuFileSave = nullptr, *mnuFilePrintSetup = nullptr, *mnuFilePrint = nullptr,
            *mnuFIleExit = nullptr;
    QAction *mnuEditLast = nullptr, *mnuEditCut = nullptr, *mnuEditCopy = nullptr,
            *mnuEditPaste = nullptr, *mnuEditSelectAll = nullptr, *mnuEditClearAll = nullptr,
            *mnuEditFind = nullptr, *mnuEditFindAgain = nullptr, *mnuEditInsert = nullptr;
    QAction *mnuSettingsFont = nullptr, *mnuSettingsRight = nullptr, *mnuSettingsBack = nullptr,
            *mnuSettingsFore = nullptr, *mnuSettingsFunction = nullptr;
    QAction *mnuCommScan = nullptr, *mnuScan = nullptr, *mnuCommOffLine = nullptr,
            *mnuCommDemo = nullptr;
    std::array<QAction*, 4> mnuDataMode{};
    QAction *mnuDataShowSpace = nullptr, *mnuDataForce = nullptr;
    QAction *mnuHelpContents = nullptr, *mnuHelpSearch = nullptr, *mnuHelpThisScreen = nullptr,
            *mnuHelpCommands = nullptr, *mnuHelpLinear = nullptr, *mnuHelpChecksum = nullptr,
            *mnuAbout = nullptr;

    kit::ControlArray<QPushButton> pbtFK;
    kit::ControlArray<QLabel> lblFK;
    kit::ControlArray<kit::OptionButton> optSet;

    // ---- handlers ----
    void FillDeviceList();
    void ShowCommStatus();
    void cboDevice_Click();
    void pbtStop_Click();
    void pbtExit_Click();
    void pbtSetDevice_Click();
    void pbtFK_Click(int index);
    void optSet_Click(int index);
    void txtTerm_KeyPress(int& keyAscii);
    // Returns true when the key was taken (its code cleared).
    bool txtTerm_KeyDown(int key, Qt::KeyboardModifiers shift);
    void RecallLastCommand();
    void RepeatLastCommand();
    void ExecuteFunctionKey(int key);
    void mnuEditPaste_Click();
    void mnuEdit_Click();
    void mnuEditCut_Click();
    void mnuEditCopy_Click();
    void mnuEditSelectAll_Click();
    void mnuEditClearAll_Click();
    void mnuEditInsert_Click();
    void mnuEditFind_Click();
    void mnuEditFindAgain_Click();
    void mnuDataMode_Click(int index);
    void mnuDataForce_Click();
    void mnuDataShowSpace_Click();
    void mnuHelpChecksum_Click();
    void mnuFileSave_Click();
    void mnuFilePrint_Click();
    void mnuFilePrintSetup_Click();
    void mnuSettingsFont_Click();
    void mnuSettingsRight_Click();
    void mnuSettingsBack_Click();
    void mnuSettingsFore_Click();
    void mnuSettingsFunction_Click();
    void mnuHelpContents_Click();
    void mnuHelpSearch_Click();
    void mnuHelpThisScreen_Click();
    void mnuHelpCommands_Click();
    void mnuHelpLinear_Click();
    void mnuAbout_Click();
    void mnuCommOffLine_Click();
    void mnuCommDemo_Click();
    void mnuCommScan_Click();
    void mnuScan_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BoxSink;
    class KeyKeeper;
    void buildMenus();
    void refreshFKeyCaptions(bool tooltips);
    void enterKey();
    void sendTyped(const std::string& text);
    void vlscCommand(const std::string& line);
    void vlscFileCommand(const std::string& line, const terminal::TerminalFileCommand& file);
    void modeCommand(QAction* item, int16_t mode);
    void afterScanQuestion();
    bool findFrom(size_t start, const char* title);
    std::string clipboardText() const;
    void focusBox();
    // The box has the keyboard again once the device list has closed.
    void takeKeys();
    // ---- the serial line going and coming back ----
    // Whether the port's device is there to talk to (the poll's look; it takes the port up
    // again once the device is back).
    bool lineThere();
    // Notes a device that hung up or failed since the last look.
    void noticeLineLoss();
    void sayLineGone();
    void lineBack();
    // The line went and the terminal is no longer on a serial line: nothing is owed for it.
    void forgetLineLoss();
    // True, with a beep, while the line is gone: what the user typed is then not sent.
    bool typingHeld();
    int qtPos(size_t bytePos) const;
    size_t bytePos(int qtPosition) const;
    void renderAll();
    terminal::DisplayOptions displayOptions() const;

    ScreenContext& ctx_;
    std::string mText;
    int16_t mDataMode = 0;
    std::string mTypedLine;
    bool mLineHasText = false;
    terminal::CommandHistory mHistory;
    bool mLoading = false;
    bool mLoopStarted = false;
    int mLastDeviceIndex = 0;
    int mSwitchDepth = 0;
    int32_t mHelpTopic = 50;
    // The port's device went and the terminal has not taken it up again since; the message box
    // said so.
    bool mLineLost = false;
    bool mLossSaid = false;
    KeyKeeper* keyKeeper_ = nullptr;
};

} // namespace tunedeck::configurator
