// The screens and routines the main window opens during start-up, activation and exit that
// are built elsewhere. Each default is a placeholder: a window titled with the screen's name
// saying it is not built yet (modal ones wait until it is closed), or nothing for routines.
// The real screens replace these by overriding: RealScreens (app/real_screens.h) is the
// program's, with the splash, detection question, start screen, wait box, help and device
// list; the wizard and the serial settings stay placeholders there.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace tunedeck::kit {
class ComboBox;
}

namespace tunedeck::configurator {

class ShellScreens {
public:
    virtual ~ShellScreens() = default;

    // Splash (frmAbout): modal, about 1.5 s; or modeless.
    virtual void showSplash(QWidget* owner, bool modal);
    // Controller-detection question (frmNetContr); sets gDetectNetwork.
    virtual void showNetContr(QWidget* owner);
    // Start screen (frmStart). Sets gStartDialogWaiting to 0 when it closes and gStartPressed
    // when Start was pressed (the placeholder counts its closing as Start).
    virtual void showStartScreen(QWidget* owner, bool modal);
    // Wait box (frmWait).
    virtual void showWait(QWidget* owner);
    virtual void unloadWait();
    // Start-up wizard (frmNewVL), serial settings (frmComSet): modal.
    virtual void showStartupWizard(QWidget* owner);
    virtual void showComSet(QWidget* owner);
    // The device list of the device API's axes (TD3Routines.FillDeviceCombo).
    virtual void fillDeviceCombo(kit::ComboBox& list);
    // Help.
    virtual void selectHelpFile() {}
    virtual void quitHelp() {}

    // Closes every placeholder window open now (a program asked to close).
    static void closePlaceholders();

protected:
    // A placeholder window; modal ones return when closed. `onClose` runs when it closes.
    static void placeholder(QWidget* owner, const QString& name, bool modal,
                            std::function<void()> onClose = {}, int autoCloseMs = 0);
};

} // namespace tunedeck::configurator
