// frmStart: the start screen ("Start TUNEDECK"), where the user prepares communications
// before the main window takes over. Two layouts: serial (no motion controller found,
// gNumControllers = 0) and device table (otherwise).
//
// The main window shows it modeless (showModeless) and waits until gStartDialogWaiting is 0
// again, or modal (showModal) after a close without Start; outcome() tells what ended it.
// What the screen does with other screens and the device API it does through StartActions,
// which the main window fills; an unset action does nothing (a read or write of the device
// file then fails, a COM port open answers 0).
#pragma once

#include "kit/screen.h"
#include "ui_frmStart.h"

#include <cstdint>
#include <functional>
#include <string>


namespace tunedeck::configurator {

struct StartActions {
    // TD3Routines.OpenComPort: 0 opened, else 6 (Yes) or 7 (No) to "Change Communications
    // Settings?". Default: the communication layer's.
    std::function<int16_t(int16_t port, int32_t baud)> openComPort;
    // TD3Routines.IdentifyDrive. Default: the communication layer's.
    std::function<void()> identifyDrive;
    std::function<void()> showComSet;       // frmComSet modal
    std::function<void()> showComSet3;      // frmComSet3 (Device Explorer) modal
    std::function<void()> showScanDrv;      // frmScanDrv modal
    std::function<void()> showTerminal;     // frmTerminal modal
    std::function<void()> countApiDevices;  // TD3Routines.CountApiDevices
    std::function<void()> fillDeviceCombo;  // TD3Routines.FillDeviceCombo
    std::function<void()> saveSettings;     // TD3Routines.SaveSettings
    std::function<void()> vqTerminate;
    std::function<void()> vqInitialize;
    std::function<bool(const std::string& path)> vqReadDeviceFile;  // true: loaded
    std::function<bool(const std::string& path)> vqWriteDeviceFile; // true: written
    std::function<void()> stopAsyncMessages; // VQAsyncEnableMessages(0), VQAsyncSetHandler(0)
    std::function<std::string()> lastErrorDescription; // "" when there was none
    // The step of the last failed table write: "Opening" (the file could not be created) or
    // "writing" (its contents could not be written whole). Missing or "": "Opening".
    std::function<std::string()> lastWriteOperation;
    // Ends the program (after the exit's saving); the screen unloads with outcome Exit.
    std::function<void()> endProgram;
};

// The controls are declared in forms/frmStart.ui and are members under their names.
class frmStart : public kit::Screen, public Ui::frmStart {
    Q_OBJECT
public:
    enum class Outcome {
        None,   // still showing
        Start,  // Start pressed (gStartPressed = 1)
        Exit,   // the user confirmed the exit; endProgram has run
        Closed, // closed without Start and the exit declined: show it again (modal)
    };

    explicit frmStart(StartActions actions = {}, QWidget* parent = nullptr);

    // Shows the screen without a modal loop (the main window waits on gStartDialogWaiting).
    void showModeless();
    Outcome outcome() const { return outcome_; }
    bool serialLayoutShown() const { return serialLayout_; }

    // Event handlers.
    void pbtComSet_Click();
    void pbtComSet2_Click();
    void pbtScan_Click();
    void pbtTerm_Click();
    void pbtLoadDevTable_Click();
    void pbtCadenzo_Click();
    void pbtExitTD_Click();
    void pbtStart_Click();
    // Discard every key, so the instructions cannot be edited.
    void txtNotice_KeyDown(int& keyCode, int shift);
    void txtNotice_KeyPress(int& keyAscii);
    void ShowSerialLayout();
    void ShowDeviceTableLayout();


    // The text of the device-table file label for a path: " None" for an empty path, else the
    // part after the last "\" (or "/"), upper-cased, followed by one blank.
    static std::string deviceTableLabel(const std::string& path);

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Unload(int& cancel) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the instructions box high enough to show its whole text at the form's width.
    void fitNotice();
    void showModeIndicators(QLabel* offline, QLabel* demo);
    void redraw();
    void closeComPortIfOpen();
    bool exitProgram(); // pbtExitTD_Click's work; true when the program ends

    StartActions a_;
    Outcome outcome_ = Outcome::None;
    bool serialLayout_ = true;
    bool inUnload_ = false;
};

} // namespace tunedeck::configurator
