// The start-up screens of the program: the splash and About box (frmAbout), the controller-
// detection question (frmNetContr), the start screen (frmStart), the wait box (frmWait), the
// help file selection and the device list (TD3Routines.FillDeviceCombo). The wizard and the
// serial settings are tool screens, opened by id through the registry.
//
// The start screen opens the screens it offers (serial settings, scan, Device Explorer,
// terminal) through the main window's openScreen, so a screen plugged into the tool-screen
// registry is the one it gets.
#pragma once

#include "comm/globals.h"
#include "context/screen_context.h"
#include "screens/frmAbout.h"
#include "screens/frmStart.h"

#include <QPointer>

#include <vector>

namespace tunedeck::configurator {

class frmTuneDeck3;

// Replaces the entries of `list` with `items`, sorted as the device list sorts (text without
// regard to case; equal texts keep their order). Selects nothing; no handler runs.
void SetDeviceListEntries(kit::ComboBox& list, const std::vector<DeviceComboItem>& items);

// Wires the program's screen context to the main window (opening by id, its axis list, the
// help file, the off-line mark, the terminal's text) and plugs the tool screens that are
// built into the program's registry, one registerScreens per subsystem folder (the program
// does this once; tests plug their own stand-ins).
void PlugToolScreens(frmTuneDeck3& window, ScreenContext& context);

// The program's start-up screens: owns them and wires them into the context's shell
// services (splash, detection question, start screen, wait box, help, device list).
class RealScreens {
public:
    RealScreens();
    ~RealScreens();
    RealScreens(const RealScreens&) = delete;
    RealScreens& operator=(const RealScreens&) = delete;

    // Wires `context`'s start-up services to these screens working for `window`: the start
    // screen's openings and exit, the help's owner, the device list.
    void attach(frmTuneDeck3& window, ScreenContext& context);

    void showSplash(QWidget* owner, bool modal);
    void showNetContr(QWidget* owner);
    void showStartScreen(QWidget* owner, bool modal);
    void showWait(QWidget* owner);
    void unloadWait();
    void fillDeviceList(kit::ComboBox& list);
    void selectHelpFile();
    void quitHelp();

    // The start screen while it exists (null before the first showing).
    frmStart* startScreen() const { return start_; }
    frmWait* waitBox() const { return wait_; }
    // How long the splash stays (1500 ms).
    void setSplashMilliseconds(int ms) { splashMs_ = ms; }

private:
    frmTuneDeck3* window_ = nullptr;
    QPointer<frmStart> start_;
    QPointer<frmWait> wait_;
    QPointer<frmAbout> splash_;
    int splashMs_ = 1500;
};

} // namespace tunedeck::configurator
