#include "app/main_window.h"

#include "app/mdl_main.h"
#include "comm/async_msg.h"
#include "comm/comm_library.h"
#include "comm/replies.h"
#include "comm/globals.h"
#include "comm/names.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "connection/device_table_file.h"
#include "kit/colors.h"
#include "kit/forms.h"
#include "kit/guards.h"
#include "kit/pointer.h"
#include "kit/screen.h"
#include "kit/text.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/serial.h"
#include "platform/vbrt.h"
#include "platform/winmsg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <unistd.h>

namespace tunedeck::configurator {

namespace {

// The screen kit's event-suppress flag is the program's gSuppressEvents: a screen's Click
// handlers must see the flag that the drive routines raise.
[[maybe_unused]] const bool suppressFlagBound = (kit::bindSuppressEvents(globals().gSuppressEvents), true);

using dialogs::Buttons;
using dialogs::Icon;
using dialogs::Result;

Globals& G() { return globals(); }
const VqApi& api() { return vqApi(); }

winmsg::LRESULT deviceListProc(winmsg::HWND, winmsg::UINT, winmsg::WPARAM, winmsg::LPARAM) {
    return 0;
}
winmsg::HWND gDeviceListWindow = 0;

// The short status STAT: five hexadecimal digits, of which the last four are the flags.
std::optional<unsigned> shortStatusFlags(const std::string& text) {
    if (text.size() != 5) return std::nullopt;
    unsigned flags = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        if (i > 0) flags = flags * 16 + digit;
    }
    return flags;
}

int16_t number16(const std::string& text) {
    auto n = vbrt::tryCInt(vbrt::Val(text));
    return n ? *n : 0;
}

// A reply that must be a number to choose a list entry: nothing when it is no number in 16
// bits, which then changes nothing, as a failed query does.
std::optional<int16_t> strictNumber16(const std::string& text) {
    const auto v = CommReplies::ParseVariableValue(text);
    return v ? vbrt::tryCInt(*v) : std::nullopt;
}


std::string cmdResponse(VQHANDLE device, const std::string& cmd, bool& ok) {
    char buf[100] = {};
    ok = api().VQExecuteCmdResponse && api().VQExecuteCmdResponse(device, cmd.c_str(), buf, sizeof buf) == 0;
    return std::string(buf, strnlen(buf, sizeof buf));
}
bool cmd(VQHANDLE device, const std::string& c) {
    return api().VQExecuteCmd && api().VQExecuteCmd(device, c.c_str()) == 0;
}
void asyncEnable(int flag) {
    if (api().VQAsyncEnableMessages) api().VQAsyncEnableMessages(flag);
}
// The start screen tells the user that the last device table used is loaded again: the
// table the settings remember is read into the still empty device list. A table that is
// gone leaves no devices defined, and the start screen offers to load or build another;
// one that is there but cannot be read is named first, with the reason, so that it is not
// dropped without a word. `why` gets that reason.
bool loadRememberedDeviceTable(const std::string& path, std::string& why) {
    why.clear();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    const VQApiErrorCode rc = api().VQReadDeviceFile ? api().VQReadDeviceFile(path.c_str()) : 1;
    if (rc != 0) why = deviceTableReadError(path, rc);
    return rc == 0;
}
constexpr kit::Bgr kWhite = kit::RGB(255, 255, 255);
constexpr kit::Bgr kRedC = kit::RGB(255, 0, 0);
constexpr kit::Bgr kYellow = kit::RGB(255, 255, 0);
} // namespace

frmTuneDeck3::frmTuneDeck3(ScreenContext& context, QWidget* parent)
    : QMainWindow(parent), ctx_(context), poll_([this] { pollPass(); }, this) {
    endProgram = [](int code) {
        std::fflush(nullptr);
        ::_exit(code);
    };
    initAppResources();
    setupUi(this);
    mnuOptionsMotor[1] = true;
    wireForm();
    registerCommands();
    poll_.setSkipWhen([this] { return isMinimized(); });
}

frmTuneDeck3::~frmTuneDeck3() = default;

void frmTuneDeck3::leave(int code) {
    if (ended_) return;
    ended_ = true;
    poll_.stop();
    mdlMain::TerminateApi();
    if (endProgram) endProgram(code);
}

bool frmTuneDeck3::step(const std::function<void()>& statement) {
    if (ended_) return false;
    int number = 0;
    std::string description;
    try {
        statement();
        return !ended_;
    } catch (const vbrt::Overflow& e) {
        number = 6;
        description = e.what();
    } catch (const std::out_of_range&) {
        number = 340;
        description = "Control array element does not exist";
    } catch (const std::exception& e) {
        number = 5;
        description = e.what();
    }
    auto r = dialogs::messageBox("Error Number:" + std::to_string(number) + "   " + description,
                                 Buttons::OKCancel, Icon::Critical, "ERROR");
    if (r == Result::Cancel) {
        // The program ends at once. The settings are not written back: what was read so far
        // is the user's file less the keys it refused, and writing that would put defaults
        // over the very values the user cancelled on. The device API is still let go.
        leave(0);
        return false;
    }
    return true;
}

void frmTuneDeck3::Form_Load() {
    auto& g = G();
    auto hourglass = [](bool on) { kit::setMousePointer(on ? kit::MousePointer::Hourglass : kit::MousePointer::Default); };
    std::vector<std::function<void()>> steps = {
        [&] { hourglass(true); },
        [&] {
            const double dpi = screen() ? screen()->logicalDotsPerInchX() : 96.0;
            g.gDisplayScale = (dpi > 0 && 1440.0 / dpi == 12.0) ? 2 : 1;
        },
        [&] {
            auto errors = TD3Routines::LoadSettings(mnuOptionsMotor);
            settingsLoaded_ = true;
            for (const auto& e : errors) {
                auto r = dialogs::messageBox("Error Number:" + std::to_string(e.number) + "   " +
                                                 e.description + " (" + e.key + ")",
                                             Buttons::OKCancel, Icon::Critical, "ERROR");
                if (r == Result::Cancel) {
                    leave(0);
                    return;
                }
            }
        },
        [&] { ctx_.shell.selectHelpFile(); },
        [&] {
            if (g.gStartMode == 1) {
                g.gCommMode = kOnLine;
                g.gNumControllers = 1;
                return;
            }
            int16_t count = 0;
            if (api().VQMCGetNumControllers) api().VQMCGetNumControllers(&count);
            g.gNumControllers = count;
            const std::string r = mdlMain::GetRegistryString("ethernet", "Software\\Vantorq\\Tune Deck");
            if (r != "no" && g.gNetworkDetection == 0) {
                hourglass(false);
                ctx_.shell.showNetContr(this);
                if (g.gDetectNetwork == 0) g.gNumControllers = 0;
                hourglass(true);
            }
            if (g.gDetectNetwork == 1 || g.gNetworkDetection == 1) {
                if (r != "no") {
                    int16_t net = 0;
                    if (api().VQTCPGetNumDevices) api().VQTCPGetNumDevices(&net);
                    g.gNumNetDevices = net;
                }
                g.gNumControllers = static_cast<int16_t>(g.gNumControllers + g.gNumNetDevices);
                if (g.gNumControllers == 0) g.gNumControllers = 1;
            }
        },
        [&] { mnuStartup->setChecked(g.gNetworkDetection == 0); },
        [&] {
            g.gDevicesDefined = 0;
            if (g.gNumControllers == 0) {
                g.gDeviceTableFile.clear();
            } else {
                asyncEnable(0);
                std::string why;
                if (g.gStartMode != 1 && loadRememberedDeviceTable(g.gDeviceTableFile, why)) g.gDevicesDefined = 1;
                if (!why.empty()) {
                    hourglass(false);
                    dialogs::messageBox("The device table file " + g.gDeviceTableFile +
                                            " used last time could not be loaded:\r" + why +
                                            "\rLoad or build a device table from the start screen.",
                                        Buttons::OK, Icon::Exclamation, "Device Table File");
                    hourglass(true);
                }
            }
        },
        // The application's title. Not its display name: the window system would append that
        // to every caption, and each screen's caption already begins with it.
        [&] { QApplication::setApplicationName(kit::fromCp1252(g.gCaptionString)); },
        [&] { mStopPolling = 0, mPollingActive = 0, mProgramChange = 0; },
        [&] {
            kit::SetStandardFormSize(*this);
            kit::CenterForm(*this);
        },
        [&] { mProgramChange = 1; },
        [&] {
            if (g.gNumControllers == 0) {
                cboDevice->addEntry(QStringLiteral("Axis 0"));
                cboDevice->setListIndex(0);
            }
        },
        [&] {
            if (g.gControllerType == 1) {
                cboSercosPhase->clearList();
                for (int i = 0; i <= 4; ++i) cboSercosPhase->addEntry(QStringLiteral("Phase CP%1").arg(i));
            } else if (g.gControllerType == 2) {
                cboSercosPhase->clearList();
                cboSercosPhase->addEntry(QStringLiteral("ConMode 1"));
                cboSercosPhase->addEntry(QStringLiteral("ConMode 2"));
            }
        },
        [&] {
            cboSercosBaudRate->addEntry(QStringLiteral("2 Meg"));
            cboSercosBaudRate->addEntry(QStringLiteral("4 Meg"));
            if (g.gControllerType == 2) {
                cboSercosBaudRate->setListIndex(1);
                cboSercosBaudRate->setEnabled(false);
            }
        },
        [&] { mProgramChange = 0; },
        // The menu bar of this platform has no right-aligned item; the Help menu is the last.
        [&] {},
        [&] { pbtVLMC->move(pbtVLMC->x(), kit::twipsToPixelsY(3120, this)); },
        [&] {
            if (g.gStartMode == 1) {
                ctx_.shell.showWait(this);
                ctx_.shell.fillDeviceList(*cboDevice);
                // The controller's axis is now in the library's list: the openers that
                // refill the axis list after the Device Explorer must find it defined, or
                // its close box would empty the list and take the program off-line.
                TD3Routines::CountApiDevices();
                return;
            }
            ctx_.shell.showSplash(this, true);
            g.gStartDialogWaiting = -1;
            ctx_.shell.showStartScreen(this, false);
            for (;;) {
                // The start screen is modeless: the user's input goes to it meanwhile.
                kit::runEventsUntil([&] { return g.gStartDialogWaiting != -1 || ended_; });
                if (ended_) return;
                if (g.gStartPressed != 0) break;
                ctx_.shell.showSplash(this, false);
                g.gStartDialogWaiting = -1;
                ctx_.shell.showStartScreen(this, true);
            }
            ctx_.shell.showWait(this);
        },
        [&] {
            if (cboDevice->listCount() > 0) cboDevice->setListIndex(0);
        },
        [&] {
            hourglass(true);
            TD3Routines::IdentifyDrive();
        },
        [&] { SetupLayoutByKind(); },
        [&] {
            UpdateModeMenus();
            kit::SetFormCaption(*this, "", G().gCaptionString, G().gCommMode);
            UpdateAmplifierLabel();
            UpdateMotorLabel();
        },
        [&] { ctx_.shell.selectHelpFile(); },
        [&] { mPollingActive = 1; },
        [&] {
            if (g.gNoStartupWizard == 0 && g.gControllerType != 1) {
                hourglass(true);
                ctx_.shell.unloadWait();
                openScreen(ids::frmNewVL);
                UpdateModeMenus();
            } else {
                ctx_.shell.unloadWait();
            }
        },
        [&] {
            hourglass(false);
            mPollingActive = 0;
        },
        [&] {
            if (!gDeviceListWindow) {
                winmsg::RegisterClass("TuneDeckDeviceList", &deviceListProc);
                gDeviceListWindow = winmsg::CreateWindow("TuneDeckDeviceList", "cboDevice");
            }
            AsynMsg::HookAsyncWindow(gDeviceListWindow);
            if (api().VQAsyncSetHandler) api().VQAsyncSetHandler(static_cast<VQHWND>(gDeviceListWindow));
        },
    };
    for (auto& s : steps)
        if (!step(s)) return;
    loaded_ = true;
}

void frmTuneDeck3::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The loop belongs to the program's main event loop: start it from there.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmTuneDeck3::Form_Activate() {
    if (mPollingActive != 0) return;
    mPollingActive = 1;
    poll_.start();
}

void frmTuneDeck3::setText(QWidget* control, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        if (e->text() != text) e->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(control)) {
        if (l->text() != text) l->setText(text);
    }
}

void frmTuneDeck3::setStatus(QWidget* control, const QString& text, uint32_t bgr) {
    setText(control, text);
    if (kit::backColor(*control) != bgr) kit::setBackColor(*control, bgr);
}

void frmTuneDeck3::pollPass() {
    if (mStopPolling != 0) {
        poll_.stop();
        return;
    }
    ctx_.shell.selectHelpFile();
    const auto& g = G();
    switch (g.gCommMode) {
    case kOnLine:
        if (offLineShown_) {
            // Back on-line: the boxes the on-line poll does not write lose the off-line
            // text ("Off-Line", "Demo"); the poll below fills the others.
            offLineShown_ = false;
            for (auto* box : txtStatus) setStatus(box, {}, kWhite);
        }
        if (deviceKind(g.gControllerType).pollsSerialStatus)
            pollSerial();
        else
            pollController();
        break;
    case kOffLine: offLineDisplay("Off-Line"); break;
    case kDemo: offLineDisplay("Demo"); break;
    default: break;
    }
    if (firstPoll_) {
        firstPoll_ = false;
        if (onFirstPoll) onFirstPoll();
    }
}

void frmTuneDeck3::offLineDisplay(const std::string& text) {
    auto& g = G();
    offLineShown_ = true;
    const QString t = kit::fromCp1252(text);
    if (g.gControllerType == kSerialDrive) {
        for (auto* box : txtStatus) setText(box, t);
        for (auto* box : txtStatus)
            if (kit::backColor(*box) != kWhite) kit::setBackColor(*box, kWhite);
    } else {
        auto reset = [&](QWidget* w, const char* s) {
            if (kit::backColor(*w) != kWhite) setStatus(w, QString::fromLatin1(s), kWhite);
        };
        reset(lblC1DStatus, "No Faults");
        reset(lblMC1DStatus, "No Faults");
        reset(lblC2DStatus, "No Warnings");
        reset(lblMC2DStatus, "No Warnings");
        reset(txtInterfaceStatus, "No Comm Faults");
    }
    kit::ChangeGuard<int16_t> programChange(mProgramChange);
    optEnable(g.gAxisEnable != 0 ? 1 : 0).setValue(true);
    pbtHold->setEnabled(g.gAxisEnable != 0);
    optSysEnable(g.gSystemEnable != 0 ? 1 : 0).setValue(true);
}

void frmTuneDeck3::serialCommError() {
    switch (commError_) {
    case 0:
        setStatus(txtStatus[0], QStringLiteral("ComError"), kRedC);
        for (int i = 1; i <= 4; ++i) setStatus(txtStatus[i], {}, kWhite);
        commError_ = 1;
        break;
    case 1:
        setStatus(txtStatus[0], {}, kWhite);
        setStatus(txtStatus[1], QStringLiteral("ComError"), kRedC);
        commError_ = 2;
        break;
    default:
        setStatus(txtStatus[1], {}, kWhite);
        setStatus(txtStatus[0], QStringLiteral("ComError"), kRedC);
        commError_ = 1;
        break;
    }
    CommLibrary::FlushSerialInput();
}

void frmTuneDeck3::pollSerial() {
    auto& g = G();
    std::string value;
    int16_t err = 0;
    if (g.gDriveFamily == 1) {
        // A reply that is no number is a failed read: DRIVEOK then changes nothing, ACTIVE is
        // a communication error as its failed read is; neither reads as a 0.
        const auto driveOk = CommLibrary::GetNumber("DRIVEOK", err, 0);
        if (driveOk) {
            if (*driveOk != 0)
                setStatus(txtStatus[1], QStringLiteral("No Fault"), kWhite);
            else
                setStatus(txtStatus[1], QStringLiteral("Fault"), kRedC);
        }
        err = 0;
        const auto active = CommLibrary::GetNumber("ACTIVE", err, 0);
        if (!active) return serialCommError();
        if (*active != 0)
            setStatus(txtStatus[0], QStringLiteral("Enable"), kWhite);
        else
            setStatus(txtStatus[0], QStringLiteral("Disable"), kRedC);
    } else {
        CommLibrary::GetValue("STAT", value, err, 0);
        if (err != 0) return serialCommError();
        // The short status is five hexadecimal digits; anything else is a garbled reply.
        const std::optional<unsigned> stat = shortStatusFlags(value);
        if (!stat) return serialCommError();
        {
            const unsigned flags = *stat;
            int16_t state;
            if (flags & 1) {
                std::string status;
                int16_t e2 = 0;
                CommLibrary::GetValue("STATUS", status, e2, 0);
                // Four hexadecimal digits after the first character; a reply of another form
                // ("H-001", "Xzzzz") is read as no reason at all, as a failed read is.
                const unsigned reasons = e2 == 0 ? CommReplies::ParseStatusReasons(status).value_or(0) : 0u;
                for (int bit = 0; bit < 6; ++bit)
                    if (reasons & (1u << bit)) {
                        setStatus(txtStatus[0], QString::fromLatin1(kDisableReasons[bit]), kRedC);
                        break;
                    }
                state = 0;
            } else {
                setStatus(txtStatus[0], QStringLiteral("Enabled"), kWhite);
                state = 1;
            }
            g.gAxisEnable = g.gSystemEnable = state;
            {
                kit::ChangeGuard<int16_t> programChange(mProgramChange);
                optEnable(state).setValue(true);
                optSysEnable(state).setValue(true);
                pbtHold->setEnabled(state == 1);
            }
            if (flags & 2)
                setStatus(txtStatus[1], QStringLiteral("Fault"), kRedC);
            else
                setStatus(txtStatus[1], QStringLiteral("No Fault"), kWhite);
        }
    }
    if (commError_ != 0) {
        UpdateModeMenus();
        kit::SetFormCaption(*this, "", G().gCaptionString, G().gCommMode);
        UpdateAmplifierLabel();
        UpdateMotorLabel();
        ShowOpmodeDiagram(TD3Routines::GetOpMode());
        commError_ = 0;
    }
}

void frmTuneDeck3::pollController() {
    auto& g = G();
    if (!api().VQGetAxisController) return;
    const VQHANDLE c = api().VQGetAxisController(g.gCurrentDevice);
    bool ok = false;
    const DeviceKindFacts& kind = deviceKind(g.gControllerType);
    std::string value = cmdResponse(c, kind.phaseQuery, ok);
    const auto phase = ok ? strictNumber16(value) : std::nullopt;
    if (phase && !cboSercosPhase->currentText().contains(kit::fromCp1252(value))) {
        kit::ChangeGuard<int16_t> programChange(mProgramChange);
        cboSercosPhase->setListIndex(*phase - kind.phaseListOffset);
    }
    value = cmdResponse(c, "?sercos.baudrate", ok);
    if (const auto baud = ok ? strictNumber16(value) : std::nullopt) {
        const int b = *baud;
        kit::ChangeGuard<int16_t> programChange(mProgramChange);
        if (b == 2 && !cboSercosBaudRate->currentText().contains('2')) cboSercosBaudRate->setListIndex(0);
        if (b == 4 && !cboSercosBaudRate->currentText().contains('4')) cboSercosBaudRate->setListIndex(1);
    }
    char name[100] = {};
    if (api().VQGetDeviceName) api().VQGetDeviceName(g.gCurrentDevice, name, sizeof name);
    const std::string axis(name, strnlen(name, sizeof name));
    // A state is what the far end answered as a number. A failed request, or an answer that
    // is no number, is no state: the pair then shows neither option and the remembered state
    // stays as it was, so an unreachable controller never reads as "disabled".
    auto state = [&](const std::string& query) -> std::optional<int16_t> {
        const std::string r = cmdResponse(c, query, ok);
        return ok ? strictNumber16(r) : std::nullopt;
    };
    const auto a = state("?" + axis + ".enable");
    const auto s = state("?system.enable");
    const auto m = state("?system.motion");
    if (a) g.gAxisEnable = *a;
    if (s) g.gSystemEnable = *s;
    {
        kit::ChangeGuard<int16_t> programChange(mProgramChange);
        // Replies other than 0 and 1 select nothing.
        auto show = [](kit::ControlArray<kit::OptionButton>& pair, const std::optional<int16_t>& v) {
            if (!v)
                kit::selectNone(pair);
            else if (*v == 0 || *v == 1)
                pair(*v).setValue(true);
        };
        show(optEnable, a);
        show(optSysEnable, s);
        show(optSysMotion, m);
    }
    // A diagnostic word that could not be read, or is no number, is no diagnosis: its boxes
    // say so as the serial poll does ("ComError"), never "No Faults".
    auto idn = [](int32_t n) -> std::optional<int32_t> {
        std::string text;
        int16_t err = 0;
        CommLibrary::GetIDNValue(n, 7, text, err, 0);
        if (err != 0) return std::nullopt;
        const auto word = CommReplies::ParseVariableValue(text);
        return word ? vbrt::tryCLng(*word) : std::nullopt;
    };
    const auto c1d = idn(kIdnClass1Diagnostic), c2d = idn(kIdnClass2Diagnostic), ifs = idn(kIdnInterfaceStatus);
    auto show = [&](QWidget* w, const std::optional<int32_t>& word, int32_t mask, const char* on, kit::Bgr onColor,
                    const char* off) {
        if (!word)
            setStatus(w, QStringLiteral("ComError"), kRedC);
        else if ((*word & mask) != 0)
            setStatus(w, QString::fromLatin1(on), onColor);
        else
            setStatus(w, QString::fromLatin1(off), kWhite);
    };
    show(lblC1DStatus, c1d, kC1DFaultBits, "FAULT", kRedC, "No Faults");
    show(lblC2DStatus, c2d, kC2DWarningBits, "WARNING", kYellow, "No Warnings");
    show(lblMC1DStatus, c1d, kC1DManufacturerFault, "FAULT", kRedC, "No Faults");
    show(lblMC2DStatus, c2d, kC2DManufacturerWarning, "WARNING", kYellow, "No Warnings");
    show(txtInterfaceStatus, ifs, kInterfaceFaultBits, "COMM FAULT", kYellow, "No Comm Faults");
}

void frmTuneDeck3::rebuild() {
    TD3Routines::IdentifyDrive();
    SetupLayoutByKind();
    UpdateModeMenus();
    kit::SetFormCaption(*this, "", G().gCaptionString, G().gCommMode);
    UpdateAmplifierLabel();
    UpdateMotorLabel();
}

// The entry the Device Explorer last showed, when the list holds one that begins with its
// name; otherwise the first entry (a controller's or a port's row names no axis). The choice
// is made quietly: the activation that follows runs once, for the entry chosen, and never
// for the entries passed over.
void frmTuneDeck3::reselectAxis(const std::string& name) {
    const int count = cboDevice->listCount();
    if (count == 0) return;
    const QString wanted = kit::fromCp1252(name);
    int chosen = cboDevice->listIndex();
    if (chosen < 0 || !cboDevice->list(chosen).startsWith(wanted)) {
        chosen = 0;
        for (int i = 0; i < count; ++i) {
            if (cboDevice->list(i).startsWith(wanted)) {
                chosen = i;
                break;
            }
        }
    }
    kit::ChangeGuard<int16_t> programChange(mProgramChange);
    cboDevice->setListIndex(chosen);
}

void frmTuneDeck3::cboDevice_Click() {
    auto& g = G();
    if (mProgramChange != 0 || g.gSuppressEvents != 0) return;
    if (mInDeviceClick == 0) {
        mInDeviceClick = 1;
        if (g.gReselectAxis == 1) {
            // The Device Explorer's request is taken once, whatever it finds.
            g.gReselectAxis = 0;
            reselectAxis(g.gReselectAxisName);
        }
        const std::string text = kit::toCp1252(cboDevice->currentText());
        g.gCurrentAxisName = vbrt::RTrim(text.substr(0, text.find('(')));
    }
    mInDeviceClick = 0;
    if (g.gCommMode != kOnLine) return;
    if (cboDevice->listCount() == 0) {
        dialogs::messageBox(
            "You are attempting to operate without defining any drives in your system.\r"
            "TUNEDECK will not operate unless you define at least one axis.\r\r"
            "To define axes in your system, select Options-Communications Setup\r"
            "from the menu.\r\rTUNEDECK will now go to Off-line mode.",
            Buttons::OK, Icon::Information, "No Drives Defined");
        g.gCommMode = kOffLine;
        return;
    }
    kit::HourglassPointer busy;
    g.gCurrentDevice = static_cast<VQHANDLE>(cboDevice->itemData32(cboDevice->listIndex()));
    const int32_t type = api().VQGetDeviceProductType ? api().VQGetDeviceProductType(g.gCurrentDevice) : 0;
    if (type == VQ_PRODUCT_SERCOS_DRIVE)
        controllerRoad();
    else if (type == VQ_PRODUCT_DRIVE)
        serialRoad();
}

void frmTuneDeck3::controllerRoad() {
    auto& g = G();
    const std::string entry = kit::toCp1252(cboDevice->currentText());
    std::string answer;
    int16_t err = 0;
    CommLibrary::GetControllerValue("?sys.printmode", answer, err, 0);
    if (err == 0 && vbrt::UCase(answer).find("DEC") == std::string::npos) {
        CommLibrary::SendControllerCommand("sys.printmode=decimal", err, 0);
        if (err != 0) {
            const std::string cr = "\r";
            auto r = dialogs::messageBox(
                "TUNEDECK was unable to set the VELTRA MC to decimal mode." + cr + cr +
                    "In order for TUNEDECK to operate properly, the VELTRA" + cr +
                    "MC must be set to decimal mode, using the statement:" + cr + "\"sys.printmode=decimal\"" +
                    cr + cr + "This statement can be executed via the terminal mode in" + cr +
                    "Vantorq's Cadenzo.  If you are unable to set the mode" + cr +
                    "to decimal mode, contact Vantorq for help." + cr + cr +
                    "Should TUNEDECK continue?  Note that if you answer yes," + cr + "it may not operate properly.",
                Buttons::YesNoCancel, Icon::None, "Unable to Set MC Print Mode to Decimal");
            if (r != Result::Yes) {
                // Declined during the load, the program ends as a cancelled error of the load
                // does, leaving the file as the user had it (it may hold values the load
                // refused). Later the settings are the session's choices, which any way out
                // keeps.
                if (settingsLoaded_ && loaded_) TD3Routines::SaveSettings(mnuOptionsMotor);
                leave(0);
                return;
            }
        }
    }
    const VQHANDLE c = api().VQGetAxisController ? api().VQGetAxisController(g.gCurrentDevice) : 0;
    bool ok = false;
    // A phase that is no number is no answer: nothing is sent to the ring on its strength.
    auto phase = [&]() -> std::optional<int> {
        const std::string r = cmdResponse(c, "?sercos.phase", ok);
        if (!ok) return std::nullopt;
        const auto n = strictNumber16(r);
        if (!n) ok = false;
        return n;
    };
    int p = phase().value_or(0);
    if (!ok) {
        auto r = dialogs::messageBox("Unable to establish communications with the selected axis.\r\rAxis Name:  " +
                                         entry + "\r\rWould you like to activate it anyway?\r\r"
                                                 "(Selecting No will place TUNEDECK in off-line mode.)",
                                     Buttons::YesNo, Icon::Question, "Failed to Activate Axis");
        if (r == Result::No) {
            g.gCommMode = kOffLine;
            UpdateModeMenus();
        }
    } else if (entry.find("SC") == std::string::npos && p < 2) {
        const std::string ps = std::to_string(p);
        auto r = dialogs::messageBox(
            "While trying to establish communications with Axis " + entry + ",\r"
            "TUNEDECK has detected that the Sercos ring is operating at Phase " + ps + ".\r\r"
            "In order to access all variables and commands, and in order to be\r"
            "able to enable the drive, the Sercos ring must be at Phase 4.\r\r"
            "Would you like TUNEDECK to attempt to bring the ring to Phase 4?\r"
            "(Answering No will leave the ring at Phase " + ps + ").",
            Buttons::YesNo, Icon::Question, "Sercos Ring is not at Phase 4");
        if (r == Result::No) {
            UpdateModeMenus();
        } else {
            // A ring that takes the commands without advancing stops after kMaxRingSteps.
            for (int steps = 0; steps < kMaxRingSteps; ++steps) {
                const std::string r = cmdResponse(c, "?sercos.phase", ok);
                const auto now = ok ? strictNumber16(r) : std::optional<int16_t>(number16(r));
                if (!now) break;
                p = *now;
                if (p == 0) {
                    if (cmd(c, "sercos.phase=1")) continue;
                    cmd(c, "sercos.scan=32");
                    cmd(c, "sercos.ctim=2000");
                    const std::string bratReply = cmdResponse(c, "?sercos.brat", ok);
                    const auto brat = ok ? strictNumber16(bratReply) : std::optional<int16_t>(number16(bratReply));
                    if (!brat) {
                        cmd(c, "sercos.scan=0");
                        break;
                    }
                    cmd(c, *brat == 2 ? "sercos.brat=4" : "sercos.brat=2");
                    const bool second = cmd(c, "sercos.phase=1");
                    cmd(c, "sercos.scan=0");
                    if (!second) break;
                } else if (p >= 1 && p <= 3) {
                    if (!cmd(c, "sercos.phase=" + std::to_string(p + 1))) break;
                } else {
                    break;
                }
            }
            if (p != 4) {
                auto r2 = dialogs::messageBox(
                    "TUNEDECK was unable to bring the Sercos ring up to Phase 4.\r\r"
                    "The ring is currently at Phase " + std::to_string(p) + "\r\r"
                    "Would you like to operate at this Sercos phase?\r\r"
                    "(Selecting No will place TUNEDECK in off-line mode.)",
                    Buttons::YesNo, Icon::Question, "Unable to Bring Ring Up");
                if (r2 == Result::No) {
                    g.gCommMode = kOffLine;
                    UpdateModeMenus();
                }
            }
        }
    }
    rebuild();
    asyncEnable(1);
}

void frmTuneDeck3::serialRoad() {
    auto& g = G();
    asyncEnable(0);
    const VQHANDLE device = g.gCurrentDevice;
    char port[15] = {};
    if (api().VQGetDeviceCommPort) api().VQGetDeviceCommPort(device, port, sizeof port);
    // The whole port number: COM12 is port 12.
    if (auto n = serial::comNumberFromName(std::string(port, strnlen(port, sizeof port)))) g.gComPort = static_cast<int16_t>(*n);
    int16_t baud = 0, dataBits = 0, parity = 0, stopBits = 0;
    if (api().VQDeviceGetCommProperties) api().VQDeviceGetCommProperties(device, &baud, &dataBits, &parity, &stopBits);
    // The device API keeps the rate in 16 bits: 38400 and above come back negative.
    g.gBaudRate = static_cast<uint16_t>(baud);
    if (g.gComPort >= 1 && g.gComPort <= 99) g.gComBaudRates[g.gComPort - 1] = g.gBaudRate;
    const int16_t r = TD3Routines::OpenComPort(g.gComPort, g.gBaudRate);
    if (r == kComPortChangeSettings) {
        openScreen(ids::frmComSet);
    } else if (r != 0) {
        g.gCommMode = kOffLine;
        kit::setMousePointer(kit::MousePointer::Default);
        UpdateModeMenus();
        kit::SetFormCaption(*this, "", G().gCaptionString, G().gCommMode);
        UpdateAmplifierLabel();
        UpdateMotorLabel();
        dialogs::messageBox("TUNEDECK is now in Off-line communications mode.", Buttons::OK, Icon::None,
                            "Off-line Mode is Active");
        return;
    }
    const std::string entry = kit::toCp1252(cboDevice->currentText());
    const size_t blank = entry.find(' ');
    const char ch = blank != std::string::npos && blank + 1 < entry.size() ? entry[blank + 1] : '0';
    const int a = MultidropAddress(ch);
    // Every address is selected by its address character (0 to 9, A to V); a drive that
    // answers its selection late is waited for and asked again before it is said silent.
    // What the user does meanwhile (a menu opened, another click) acts once the pick and its
    // questions are done, not under their boxes; a STOP acts between its selections.
    kit::InputHeldUntilDone heldUntilDone;
    int16_t found = -1, timedOut = 0;
    if (a >= 0 && a < kMultidropAddresses) {
        CommLibrary::PickSerialDrive(static_cast<int16_t>(a), found, timedOut, 1);
    } else {
        TD3Routines::SerialOutput(std::string("\\") + ch + "\r");
        CommLibrary::FindSerialPrompt(found, timedOut, 1);
    }
    if (found == a) {
        g.gSerialAddress = static_cast<int16_t>(a);
        rebuild();
        return;
    }
    auto answer = dialogs::messageBox("Sorry -- This Axis did not respond.\r\rWould you like to activate it anyway?",
                                      Buttons::YesNo, Icon::Question, "Activate Axis");
    if (answer == Result::Yes) {
        g.gSerialAddress = static_cast<int16_t>(a);
        return;
    }
    // Back to the previously active drive: the line, the current device and the list agree.
    int previous = -1;
    for (int i = 0; i < cboDevice->listCount(); ++i) {
        const std::string t = kit::toCp1252(cboDevice->list(i));
        const size_t b = t.find(' ');
        if (i != cboDevice->listIndex() && cboDevice->itemData32(i) != 0 && b != std::string::npos &&
            b + 1 < t.size() && t[b + 1] == MultidropChar(g.gSerialAddress) &&
            t.find("( COM" + std::to_string(g.gComPort) + " ") != std::string::npos)
            previous = i;
    }
    if (previous < 0) {
        // No other entry to go back to: the line stays with the chosen axis.
        g.gSerialAddress = static_cast<int16_t>(a);
        return;
    }
    TD3Routines::SerialOutput(std::string("\\") + MultidropChar(g.gSerialAddress) + "\r");
    {
        kit::ChangeGuard<int16_t> programChange(mProgramChange);
        cboDevice->setListIndex(previous);
    }
    g.gCurrentDevice = static_cast<VQHANDLE>(cboDevice->itemData32(previous));
    const std::string t = kit::toCp1252(cboDevice->currentText());
    g.gCurrentAxisName = vbrt::RTrim(t.substr(0, t.find('(')));
}

void frmTuneDeck3::cboOpmode_Click() {
    auto& g = G();
    if (mProgramChange != 0) return;
    try {
        const int m = cboOpmode->itemData32(cboOpmode->listIndex());
        auto warn = [&] {
            dialogs::messageBox("This OPMODE is not available in this version of the " + g.gProductName + ".",
                                Buttons::OK, Icon::Exclamation, "Change OPMODE");
        };
        if (g.gDriveFamily == 1 && m != 1 && m != 3) warn();
        if (m == 7 || m > 9) {
            warn();
        } else {
            if (g.gCommMode != kOnLine)
                g.gOpmode = static_cast<int16_t>(m);
            else
                TD3Routines::SelectOpMode(static_cast<int16_t>(m));
            ShowOpmodeDiagram(TD3Routines::GetOpMode());
        }
    } catch (const std::exception&) {
    }
    cboOpmode->setFocus();
}

void frmTuneDeck3::cboSercosBaudRate_Click() {
    auto& g = G();
    if (mProgramChange != 0 || g.gCommMode != kOnLine || !deviceKind(g.gControllerType).baudRateSettable) return;
    int16_t err = 0;
    CommLibrary::SendControllerCommand("sercos.baudrate=" + std::to_string(2 * cboSercosBaudRate->listIndex() + 2),
                                       err, 1);
    UpdateAmplifierLabel();
    UpdateMotorLabel();
}

void frmTuneDeck3::cboSercosPhase_Click() {
    auto& g = G();
    QFont f = pbtCmdGen->font();
    f.setFamily(QStringLiteral("Ms Sans Serif"));
    pbtCmdGen->setFont(f);
    if (mProgramChange != 0 || g.gCommMode != kOnLine) return;
    const DeviceKindFacts& kind = deviceKind(g.gControllerType);
    const int v = cboSercosPhase->listIndex() + kind.phaseListOffset;
    kit::HourglassPointer busy;
    int16_t err = 0;
    CommLibrary::SendControllerCommand(kind.phaseCommand + std::to_string(v), err, 1);
    UpdateAmplifierLabel();
    UpdateMotorLabel();
}

void frmTuneDeck3::Form_KeyDown(int keyCode, int shift) {
    (void)shift;
    if (keyCode != kKeyF9) return;
    auto& g = G();
    if (g.gCommMode == kOnLine) {
        if (g.gControllerType != kSerialDrive) {
            // Disables the axis as a click on "Disable" does (same guard).
            optEnable_Click(0);
        } else {
            int16_t err = 0;
            CommLibrary::SendCommand("K", err, 1);
            if (err != 0) return;
        }
    }
    g.gAxisEnable = 0;
    g.gSystemEnable = 0;
}

void frmTuneDeck3::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F9) Form_KeyDown(kKeyF9, 0);
    QMainWindow::keyPressEvent(event);
}

void frmTuneDeck3::Form_QueryUnload(int& cancel, int unloadMode) {
    (void)unloadMode;
    auto r = dialogs::messageBox("Are you sure you want to Exit TUNEDECK?", Buttons::YesNo, Icon::Question,
                                 "Exit TUNEDECK");
    if (r == Result::Yes) {
        if (gDeviceListWindow && G().gOldWindowProc) winmsg::SetWindowProc(gDeviceListWindow, G().gOldWindowProc);
        mStopPolling = 1;
        cancel = 0;
    } else {
        cancel = -1;
    }
}

void frmTuneDeck3::Form_Unload(int& cancel) {
    (void)cancel;
    if (unloaded_) return;
    unloaded_ = true;
    auto& g = G();
    poll_.stop();
    ctx_.shell.quitHelp();
    // Never replace the remembered device table with an empty one.
    bool anyDevice = false;
    for (int i = 0; i < cboDevice->listCount(); ++i)
        if (cboDevice->itemData32(i) != 0) anyDevice = true;
    if (g.gDeviceTableFile.empty()) g.gDeviceTableFile = "DEVICESX.TBL";
    if (anyDevice && api().VQWriteDeviceFile) {
        if (const DeviceTableWrite t = writeDeviceTable(g.gDeviceTableFile); !t.ok())
            dialogs::messageBox("Unable to write the device table file " + g.gDeviceTableFile + ": " +
                                    deviceTableWriteError(g.gDeviceTableFile, t.result, t.systemError) + ".",
                                Buttons::OK, Icon::Exclamation, "Exit TUNEDECK");
    }
    if (auto st = TD3Routines::SaveSettings(mnuOptionsMotor); !st)
        dialogs::messageBox("Unable to save the settings to " + TD3Routines::SettingsFile().string() + ": " +
                                st.error.message() + ".",
                            Buttons::OK, Icon::Exclamation, "Exit TUNEDECK");
    std::vector<VQHANDLE> controllers;
    for (int i = 0; i < cboDevice->listCount(); ++i) {
        g.gCurrentDevice = static_cast<VQHANDLE>(cboDevice->itemData32(i));
        if (g.gCurrentDevice == 0 || !api().VQGetDeviceProductType) continue;
        if (api().VQGetDeviceProductType(g.gCurrentDevice) == VQ_PRODUCT_SERCOS_DRIVE && api().VQGetAxisController) {
            const VQHANDLE c = api().VQGetAxisController(g.gCurrentDevice);
            if (c != 0 && std::find(controllers.begin(), controllers.end(), c) == controllers.end())
                controllers.push_back(c);
        }
    }
    for (VQHANDLE c : controllers)
        if (api().VQDestroyDevice) api().VQDestroyDevice(c);
    asyncEnable(0);
    leave(0);
}

void frmTuneDeck3::exitNow() {
    if (gDeviceListWindow && G().gOldWindowProc) winmsg::SetWindowProc(gDeviceListWindow, G().gOldWindowProc);
    mStopPolling = 1;
    int cancel = 0;
    Form_Unload(cancel);
}

void frmTuneDeck3::closeEvent(QCloseEvent* event) {
    if (unloaded_) {
        event->accept();
        return;
    }
    int cancel = 0;
    Form_QueryUnload(cancel, 0);
    if (cancel != 0) {
        event->ignore();
        return;
    }
    Form_Unload(cancel);
    event->accept();
}

} // namespace tunedeck::configurator
