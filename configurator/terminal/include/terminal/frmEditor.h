// The parameter editor frmEditor: one text of drive variables and script lines that the user
// types, loads from and saves to a drive variable file, receives from the current axis and
// transmits to it, exports for a hand-held, clears and searches; with the axis and system
// enable panel, Stop, the EEPROM and reset commands and the Terminal button. The document
// lives in gEditorText between openings.
#pragma once

#include "comm/td3_routines.h"
#include "context/screen_context.h"
#include "kit/controls.h"
#include "kit/screen.h"
#include "terminal/editor_transfer.h"

#include "ui_frmEditor.h"

#include <QPushButton>

#include <cstdint>
#include <string>

namespace tunedeck::configurator::terminal_editor {

class frmEditor : public kit::Screen, public Ui::frmEditor, private TD3Routines::EnableOptionButtons {
    Q_OBJECT
public:
    static constexpr int kLimit = 32000;  // the text box's maximum length

    explicit frmEditor(ScreenContext& context, QWidget* parent = nullptr);

    // The editor text as the program's bytes (lines joined by CR LF) and back.
    std::string text() const;
    void setText(const std::string& bytes);

    // Handlers.
    void pbtFile_Click(int index);
    void pbtPalm_Click(int index);
    void pbtEds_Click();
    void pbtTerminal_Click();
    void pbtStop_Click();
    void pbtExit_Click();
    void optEnable_Click(int index);
    void optSysEnable_Click(int index);
    void mnuLoadEE_Click();
    void mnuSaveEE_Click();
    void mnuResetVars_Click();
    void mnuCut_Click();
    void mnuCopy_Click();
    void mnuPaste_Click();
    void mnuClear_Click();
    void mnuFind_Click();
    void mnuFindAgain_Click();
    void mnuPrint_Click();
    void mnuPrintSetup_Click();
    void mnuAbout_Click();
    void mnuLinCvt_Click();
    void ReceiveCommandOutput(::tunedeck::terminal::Capture what);
    void WarnFileTooLarge();
    void ReportFileTooLarge();

    kit::ControlArray<QPushButton> pbtFile;
    kit::ControlArray<kit::OptionButton> optEnable;
    kit::ControlArray<kit::OptionButton> optSysEnable;
    // The save dialog's filter selection (1-based), kept between uses.
    int cmDialogFilter = 1;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;
    void Form_Unload(int& cancel) override;
    void pollPass() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOptEnable(int16_t index) override;
    void setOptSysEnable(int16_t index) override;
    bool online() const;
    bool suppressed() const;
    void rememberFolder(const std::string& fileName);
    void setCaption();
    void showPanelsForDevice();
    void loadFile();
    void saveFile();
    void receive();
    void transmit();
    void clearEditor();
    bool findFrom(int start, const char* title);
    std::string selectedBytes() const;
    void saveToEeprom();
    ::tunedeck::terminal::EditorUi ui();

    ScreenContext& ctx_;
    int16_t mActivated = 0;
    int16_t mClosing = 0;
    int16_t mSettingControls = 0;
    int16_t mRunning = 0;  // a transmit runs: the poll loop waits
};

} // namespace tunedeck::configurator::terminal_editor
