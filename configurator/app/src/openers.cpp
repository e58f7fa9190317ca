// Opening the tool screens from the menus, toolbar and diagram, and the rebuild after.
//
// Every opener shows its screen modal (the handler waits until it has closed), then lays
// the window out again: a screen may have changed the device kind, the drive's model,
// firmware or operation mode while it was open. Openers of screens that can change the
// drive itself identify it again first; the limits, loop and most diagram openers do not.
// An opener whose screen is open already only raises it (openThen): nothing closed, so
// nothing is identified or laid out again.
#include "app/main_commands.h"
#include "app/main_window.h"
#include "app/tool_screens.h"

#include "comm/globals.h"
#include "comm/names.h"
#include "comm/td3_routines.h"
#include "kit/forms.h"
#include "kit/pointer.h"
#include "platform/dialogs.h"
#include "screens/frmStart.h"

#include <QApplication>

namespace tunedeck::configurator {

namespace {

using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

Globals& G() { return globals(); }

void hourglass() { kit::setMousePointer(kit::MousePointer::Hourglass); }
void defaultPointer() { kit::setMousePointer(kit::MousePointer::Default); }

// The common opening: hourglass, the screen with its page preset (the rule runs after the
// hourglass, as it may read the drive), an optional repaint, the rebuild with or without
// identification.
void openTool(frmTuneDeck3& w, ScreenId screen, const PageRule& page, bool identify, bool repaintAfter = false) {
    hourglass();
    w.openThen(screen, page, [&w, identify, repaintAfter] {
        if (repaintAfter) w.repaint();
        w.RebuildDisplay(identify);
    });
}

// The velocity screen opens on the page of the compensation mode: COMPMODE + 1, except that
// mode 4 (which shares the standard pole-placement design) opens page 3. A mode that could
// not be read opens the limits page: a mode's page opened on a mode the drive did not tell
// would offer to change the drive to it.
int16_t velocityPage() {
    const auto mode = TD3Routines::ReadCompMode();
    if (!mode) return 0;
    return *mode == 4 ? int16_t{3} : static_cast<int16_t>(*mode + 1);
}

// The feedback menu opens the encoder page only when a drive on-line reports an encoder
// class; off-line and demo always start on the resolver page.
int16_t feedbackMenuPage() {
    const auto& g = G();
    return g.gCommMode == kOnLine && g.gFeedbackType != 0 ? int16_t{1} : int16_t{0};
}

// The command generator's page by device kind and operation mode.
int16_t commandGeneratorPage() {
    const auto& g = G();
    if (g.gControllerType == kSercosDrive) return 3;
    switch (g.gOpmode) {
    case 0: return 3;  // jog and step
    case 2: return 4;
    case 8: return 0;  // moves
    default: return kNoPagePreset;
    }
}

} // namespace

bool frmTuneDeck3::openScreen(const QString& screen, int16_t page) {
    return toolScreens().show(this, screen, page);
}

bool frmTuneDeck3::openScreen(ScreenId screen, int16_t page) { return openScreen(screen.qname(), page); }

bool frmTuneDeck3::openThen(ScreenId screen, const PageRule& page, const AfterClose& afterClose) {
    return openScreenOnce(
        screen.qname(), page, [this, screen](int16_t preset) { return openScreen(screen, preset); }, afterClose);
}

bool frmTuneDeck3::openThen(ScreenId screen, int16_t page, const AfterClose& afterClose) {
    return openThen(screen, PageRule([page] { return page; }), afterClose);
}

void frmTuneDeck3::RebuildDisplay(bool identify) {
    auto& g = G();
    hourglass();
    if (identify) TD3Routines::IdentifyDrive();
    if (g.gControllerType == kSercosDrive) {
        SetupSercosLayout();
        ShowControllerDiagram(TD3Routines::GetMcOpMode());
    } else {
        if (g.gControllerType == kVlscAxis)
            SetupVlscLayout();
        else
            SetupSerialLayout();
        ShowOpmodeDiagram(TD3Routines::GetOpMode());
    }
    UpdateModeMenus();
    kit::SetFormCaption(*this, "", g.gCaptionString, g.gCommMode);
    UpdateAmplifierLabel();
    UpdateMotorLabel();
    defaultPointer();
}

void frmTuneDeck3::OpenToolScreen(int16_t index) {
    auto& g = G();
    const auto rebuild = [this] {
        repaint();
        hourglass();
        RebuildDisplay(false);
    };
    switch (index) {
    case 0:
        // The toolbar's terminal key: a SERCOS axis has no terminal of its own here.
        if (deviceKind(g.gControllerType).hasTerminal) {
            openThen(ids::frmTerminal, kNoPagePreset, [rebuild] {
                TD3Routines::IdentifyDrive();
                rebuild();
            });
        } else {
            TD3Routines::IdentifyDrive();
            rebuild();
        }
        break;
    case 1: openThen(ids::frmEditor, kNoPagePreset, rebuild); break;
    case 4: openThen(ids::frmMonitor2, kNoPagePreset, rebuild); break;
    case 5: openThen(ids::frmPCScope2, kNoPagePreset, rebuild); break;
    case 7: openThen(ids::frmIO, kNoPagePreset, rebuild); break;
    default: rebuild(); break;
    }
}

void frmTuneDeck3::pbtViewFlags_Click(int16_t index) { openViewFlags(index, {}); }

void frmTuneDeck3::openViewFlags(int16_t index, const AfterClose& afterClose) {
    const auto rebuild = [this, afterClose] {
        RebuildDisplay(false);
        if (afterClose) afterClose();
    };
    if (G().gControllerType == kSercosDrive)
        openThen(ids::frmSercosStatus, index, rebuild);
    else
        openThen(ids::frmVLSCSercosStatus, kNoPagePreset, rebuild);
}

namespace {

// The serial settings, then the scan when no drive answered yet or the user asks for it;
// `afterClose` follows the settings' close (and the scan's, when it ran).
void comSetAndScanOffer(frmTuneDeck3& w, const AfterClose& afterClose) {
    hourglass();
    w.openThen(ids::frmComSet, kNoPagePreset, [&w, afterClose] {
        auto& g = G();
        w.repaint();
        bool scan = globals().gComSetCancelled == 0 && g.gCommMode == kOnLine;
        if (scan && g.gComActive != 0) {
            defaultPointer();
            scan = dialogs::messageBox("Would you like to Scan for drives?", Buttons::YesNo, Icon::Question,
                                       "Communication Settings") == Result::Yes;
        }
        if (scan) {
            hourglass();
            w.openThen(ids::frmScanDrv, kNoPagePreset, [&w] { w.repaint(); });
        }
        afterClose();
    });
}

// The start screen, when it is still up beside the main window, goes once the device list
// has been refilled from the Device Explorer.
void unloadStartScreen() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* start = qobject_cast<frmStart*>(top); start && start->isLoaded()) start->unload();
}

} // namespace

void frmTuneDeck3::mnuComSet_Click() {
    comSetAndScanOffer(*this, [this] { RebuildDisplay(true); });
}

void frmTuneDeck3::mnuScan_Click() {
    auto& g = G();
    hourglass();
    const auto rebuild = [this] {
        hourglass();
        repaint();
        RebuildDisplay(true);
    };
    // After the serial settings when the port was shut; the rebuild follows the scan's close.
    const auto scan = [this, &g, rebuild] {
        repaint();
        if (g.gCommMode == kOffLine) {
            dialogs::messageBox("In order to scan, you must select a COM port.  You selected OFF-LINE mode.",
                                Buttons::OK, Icon::None, "");
            rebuild();
        } else if (g.gCommMode == kDemo) {
            dialogs::messageBox("In order to scan, you must select a COM port.  You selected DEMO mode.",
                                Buttons::OK, Icon::None, "");
            rebuild();
        } else {
            openThen(ids::frmScanDrv, kNoPagePreset, [this, rebuild] {
                repaint();
                rebuild();
            });
        }
    };
    if (!g.Comm1.portOpen())
        openThen(ids::frmComSet, kNoPagePreset, scan);
    else
        scan();
}

void frmTuneDeck3::mnuComSet2_Click() {
    hourglass();
    openThen(ids::frmComSet3, kNoPagePreset, [this] {
        auto& g = G();
        // A Cancel after a failed OK or Open leaves a list that differs from the one the axis
        // list was filled from: count it again, so no handle of a destroyed device is kept.
        if (g.gComSetCancelled != 0) TD3Routines::CountApiDevices();
        if (g.gDevicesDefined != 0) {
            ctx_.shell.fillDeviceList(*cboDevice);
            // Selecting the first axis activates it.
            if (cboDevice->listCount() > 0) cboDevice->setListIndex(0);
            defaultPointer();
            unloadStartScreen();
        } else {
            cboDevice->clearList();
            if (g.gCommMode == kOnLine) g.gCommMode = kOffLine;
        }
        RebuildDisplay(true);
    });
}

void frmTuneDeck3::pbtSetDevice_Click() {
    auto& g = G();
    hourglass();
    const auto rebuild = [this] {
        repaint();
        hourglass();
        RebuildDisplay(true);
    };
    if (g.gNumControllers == 0) {
        comSetAndScanOffer(*this, rebuild);
        return;
    }
    openThen(ids::frmComSet3, kNoPagePreset, [this, &g, rebuild] {
        if (globals().gComSetCancelled != 0) {
            // The list may have been destroyed or replaced before the Cancel.
            TD3Routines::CountApiDevices();
            if (g.gDevicesDefined != 0)
                ctx_.shell.fillDeviceList(*cboDevice);
            else
                cboDevice->clearList();
        } else {
            if (g.gDevicesDefined != 0) {
                ctx_.shell.fillDeviceList(*cboDevice);
                defaultPointer();
                unloadStartScreen();
            } else {
                g.gCommMode = kOffLine;  // also from demo mode
            }
        }
        if (cboDevice->listCount() > 0) cboDevice->setListIndex(0);
        rebuild();
    });
}

void frmTuneDeck3::registerCommands() {
    // Menu items and diagram blocks that open one screen. Columns: command, screen, page
    // preset (a fixed page or a rule), identify again afterwards, repaint after the screen.
    struct Row {
        const char* command;
        ScreenId screen;
        std::function<int16_t()> page;
        bool identify;
        bool repaint;
    };
    auto fixed = [](int16_t p) { return [p] { return p; }; };
    const auto none = fixed(kNoPagePreset);
    const Row rows[] = {
        {"mnuBackup", ids::frmEditor, none, true, false},
        {"mnuRestore", ids::frmEditor, none, true, false},
        {"mnuBackup2", ids::frmEditor, none, true, false},
        {"mnuTerminal", ids::frmTerminal, none, true, false},
        {"mnuMonitor", ids::frmMonitor2, none, true, false},
        {"mnuRecord", ids::frmPCScope2, none, true, false},
        {"mnu123", ids::frmNewVL, none, true, false},
        {"mnuDrive", ids::frmDriveCfg, none, true, false},
        {"mnuMotor", ids::frmMotrCfg3, fixed(0), true, false},
        {"mnuFeedback", ids::frmFeedback, feedbackMenuPage, true, false},
        {"mnuIO", ids::frmIO, none, true, false},
        {"mnuConfigurePositionLimits", ids::frmPosition, fixed(0), false, false},
        {"mnuConfigureVelocityLimits", ids::frmVelocity, fixed(0), false, false},
        {"mnuConfigureCurrentLimits", ids::frmCurrent, fixed(0), false, false},
        {"mnuSercos", ids::frmVLMC, none, true, false},
        {"mnuTunePositionLoop", ids::frmPosition, fixed(1), false, false},
        {"mnuTuneVelocityLoop", ids::frmVelocity, velocityPage, false, false},
        {"mnuTuneCurrentLoop", ids::frmCurrent, fixed(1), false, false},
        {"pbtCmdInput", ids::frmCmdInput, fixed(0), false, false},
        {"pbtGearing", ids::frmCmdInput, none, false, false},
        {"pbtEncOut", ids::frmIO, fixed(2), false, true},
        {"pbtCurrent", ids::frmCurrent, fixed(0), false, false},
        {"pbtVelocity", ids::frmVelocity, velocityPage, false, false},
        {"pbtPosition", ids::frmPosition, fixed(1), false, false},
        {"pbtFeedback", ids::frmFeedback, none, false, false},
        {"pbtSetMotor", ids::frmMotrCfg3, fixed(0), true, false},
        {"imgMotor", ids::frmMotrCfg3, fixed(0), true, true},
        {"pbtSetAmp", ids::frmDriveCfg, none, false, false},
        {"pbtCmdGen", ids::frmCmdGen, commandGeneratorPage, false, false},
        {"pbtVLMC", ids::frmVLMC, fixed(0), false, false},
    };
    for (const Row& r : rows) {
        const ScreenId screen = r.screen;
        addCommand(QString::fromLatin1(r.command), [this, screen, page = r.page, identify = r.identify,
                                                    rp = r.repaint] { openTool(*this, screen, page, identify, rp); });
    }

    addCommand(QStringLiteral("mnuStatus"), [this] {
        const auto rebuild = [this] { RebuildDisplay(true); };
        if (G().gControllerType == kSerialDrive) {
            hourglass();
            openThen(ids::frmStatus, kNoPagePreset, rebuild);
        } else {
            openViewFlags(2, rebuild);
        }
    });
    addCommand(QStringLiteral("mnuHistory"), [this] {
        const auto rebuild = [this] { RebuildDisplay(true); };
        hourglass();
        if (G().gControllerType == kVlscAxis)
            openThen(ids::frmVLSCSercosStatus, kNoPagePreset, rebuild);
        else
            openThen(ids::frmStatus, 1, rebuild);
    });
    addCommand(QStringLiteral("mnuLinCvt"), [this] {
        hourglass();
        openThen(ids::frmLinCvt, kNoPagePreset, defaultPointer);
    });
    addCommand(QStringLiteral("mnuComSet"), [this] { mnuComSet_Click(); });
    addCommand(QStringLiteral("mnuScan"), [this] { mnuScan_Click(); });
    addCommand(QStringLiteral("mnuComSet2"), [this] { mnuComSet2_Click(); });
    addCommand(QStringLiteral("pbtSetDevice"), [this] { pbtSetDevice_Click(); });
    for (int16_t i = 0; i <= 1; ++i)
        addCommand(QStringLiteral("pbtViewFlags(%1)").arg(i), [this, i] { pbtViewFlags_Click(i); });

    // Toolbar keys.
    addCommand(QStringLiteral("TerminalScreen"), [this] { OpenToolScreen(0); });
    addCommand(QStringLiteral("BackupScreen"), [this] { OpenToolScreen(1); });
    addCommand(QStringLiteral("BasicSetupScreen"), [this] { runCommand(QStringLiteral("pbtSetAmp")); });
    addCommand(QStringLiteral("MonitorScreen"), [this] { OpenToolScreen(4); });
    addCommand(QStringLiteral("ScopeScreen"), [this] { OpenToolScreen(5); });
    addCommand(QStringLiteral("PlaceHolder1"), [] {});
    addCommand(QStringLiteral("StatusScreen"), [this] {
        if (G().gControllerType != kSerialDrive) {
            pbtViewFlags_Click(4);
            return;
        }
        openThen(ids::frmStatus, kNoPagePreset, [this] { RebuildDisplay(false); });
    });
    addCommand(QStringLiteral("pbtIO"), [this] { OpenToolScreen(7); });

    registerButtonCommands(*this);
    registerOtherCommands(*this);
    registerModeCommands();
}

} // namespace tunedeck::configurator
