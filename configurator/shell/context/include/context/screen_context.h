// What a screen may use, handed to its constructor as one object: the drive link, the
// shell's services, the dialogs service and the program's globals. A screen reaches nothing
// else: no hook singletons, no main-window pointers.
//
//   drive     the communication layer as it stands: CommLibrary and TD3Routines calls (free
//             functions, bytes on the wire unchanged); driveLink() binds a ParameterBox to it;
//   shell     services the shell (or a test) wires: open another screen by id with a page
//             preset, the busy pointer, the caption, the terminal's text, the main window's
//             device list, the line printer. An unwired service that a screen calls fails loudly
//             (kit::UnwiredService, its name logged; a test fixture fails the test);
//   dialogs() the dialogs service in force (message boxes, input boxes, files, help);
//   g         the program's globals (the `g` names);
//   screens   the registry the program's screens are plugged into, by id.
//
// The program has one context; a test makes its own (testkit's ScreenFixture).
#pragma once

#include "comm/globals.h"
#include "context/screen_ids.h"
#include "context/screen_registry.h"
#include "kit/controls.h"
#include "kit/parambox.h"
#include "kit/service.h"
#include "platform/dialogs.h"

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace tunedeck::configurator {

struct ShellServices {
    // Shows `screen` modal over `owner` with its page preset; returns when it has closed.
    // False: it was open already and only came to the front.
    kit::Service<bool(QWidget* owner, ScreenId screen, int16_t page)> openScreen{"openScreen"};
    // Hourglass (true) or the default pointer (false). Wired to the kit's pointer.
    kit::Service<void(bool busy)> setBusy{"setBusy"};
    // The form's caption: the product caption, the suffix and the mode (off-line, demo).
    // Wired to the kit's SetFormCaption with gCaptionString and gCommMode.
    kit::Service<void(QWidget& form, const std::string& suffix)> setCaption{"setCaption"};
    // Text for the terminal window in its normal display mode (TD3Routines.AppendTerminalText).
    kit::Service<void(const std::string& text)> appendTerminalText{"appendTerminalText"};
    // The main window's axis list (frmTuneDeck3.cboDevice).
    kit::Service<kit::ComboBox*()> mainDeviceList{"mainDeviceList"};
    // Replaces the entries of the main window's axis list (TD3Routines.FillDeviceCombo).
    kit::Service<void(const std::vector<DeviceComboItem>& items)> fillDeviceCombo{"fillDeviceCombo"};
    // TD3Routines.SelectHelpFile with the main window's handle.
    kit::Service<void()> selectHelpFile{"selectHelpFile"};
    // Check mark of the main window's mnuOffLine item.
    kit::Service<void(bool checked)> setOffLineChecked{"setOffLineChecked"};
    // Shuts the device API down and starts it again (every device and handle gone), with the
    // program's asynchronous message window registered again as at the main window's load.
    kit::Service<void()> restartDeviceApi{"restartDeviceApi"};

    // The shell's own screens of start-up, activation and exit.
    // Splash (frmAbout): modal for about 1.5 s, or modeless.
    kit::Service<void(QWidget* owner, bool modal)> showSplash{"showSplash"};
    // Controller-detection question (frmNetContr); sets gDetectNetwork.
    kit::Service<void(QWidget* owner)> showNetContr{"showNetContr"};
    // Start screen (frmStart). Sets gStartDialogWaiting to 0 when it closes and gStartPressed
    // when Start was pressed.
    kit::Service<void(QWidget* owner, bool modal)> showStartScreen{"showStartScreen"};
    // Wait box (frmWait) shown modeless, and taken down.
    kit::Service<void(QWidget* owner)> showWait{"showWait"};
    kit::Service<void()> unloadWait{"unloadWait"};
    // Fills `list` with the device API's axes, sorted (TD3Routines.FillDeviceCombo's entries).
    kit::Service<void(kit::ComboBox& list)> fillDeviceList{"fillDeviceList"};
    // Closes the help window (ContextIDs.QuitHelp).
    kit::Service<void()> quitHelp{"quitHelp"};

    // The program's line printer: `lines` (Windows-1252 bytes, no line ends) as one document
    // on the printer the print dialogs last set up, the busy pointer advanced after each line.
    // False when the printer could not be used or the document failed. Tests record instead.
    kit::Service<bool(const std::vector<std::string>& lines)> printLines{"printLines"};
};

class ScreenContext {
public:
    // A context over `registry` whose busy pointer and caption are the kit's; the other
    // services are unwired until the program or a test wires them.
    explicit ScreenContext(ScreenRegistry& registry, Globals& globals = configurator::globals());
    ~ScreenContext();
    ScreenContext(const ScreenContext&) = delete;
    ScreenContext& operator=(const ScreenContext&) = delete;

    Globals& g;
    ShellServices shell;
    ScreenRegistry& screens;

    // The dialogs service in force.
    static dialogs::Provider& dialogs();
    // A ParameterBox's link through CommLibrary: on-line when gCommMode is on-line, sends
    // with SendCommand ("NAME=value", errors shown), reads with GetValue (errors not shown).
    kit::DriveLink driveLink() const;

    // Opens another screen by id through shell.openScreen, under the rule of every opener
    // (openScreenOnce): a screen open already is only raised, and then nothing else of the
    // opener runs; `afterClose` (what follows the screen's close: identifying the drive
    // again, laying the screen out again ...) runs only after a real opening has closed.
    // True when the screen opened and closed.
    bool open(QWidget* owner, ScreenId screen, int16_t page = kNoPagePreset, const AfterClose& afterClose = {});
    // The same with a page preset read only when the screen really opens.
    bool open(QWidget* owner, ScreenId screen, const PageRule& page, const AfterClose& afterClose);

    // Makes the communication layer's plug points (Globals::hooks) call this context's
    // services; the destructor (or unbindCommHooks) leaves them unset again.
    void bindCommHooks();
    void unbindCommHooks();

private:
    bool boundHooks_ = false;
};

// The program's current folder: the folder of the file last chosen in one of its file
// dialogs (gLastFileFolder), else its data folder. Local files the user names without a
// folder (the terminal's controller files, the editor's scripts, the scope's demo chart)
// live here.
std::string currentFolder(const Globals& g = configurator::globals());

} // namespace tunedeck::configurator
