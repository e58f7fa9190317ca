/*
 * Connects the program's service table to the windows and device calls that carry the services
 * out. attach installs handlers that work through one RealScreens object, which creates its
 * splash, start and wait windows on first use and keeps them for later calls. PlugToolScreens then
 * replaces some of those handlers with ones bound straight to the main window, and lets each tool
 * module register its screens. Both store lambdas that refer to the window, the context or the
 * RealScreens object, so these must outlive any call through the table.
 */
#include "app/real_screens.h"

#include "app/tool_screens.h"
#include "connection/device_table_file.h"
#include "connection/frmScanDrv.h"
#include "connection/register.h"
#include "status/register.h"
#include "terminal/register.h"
#include "terminal/editor_register.h"
#include "scope/register.h"
#include "motor/motor_writes.h"
#include "motor/frmMotrCfg3.h"
#include "motor/register.h"
#include "motor/drive/register.h"
#include "loops/register.h"
#include "feedback/register.h"
#include "loops/current_register.h"
#include "loops/position_register.h"
#include "io/register.h"
#include "motion/register.h"

#include "app/main_window.h"
#include "app/mdl_main.h"
#include "app/settings.h"
#include "comm/td3_routines.h"
#include "comm/vqapi.h"
#include "kit/controls.h"
#include "kit/text.h"
#include "kit/pointer.h"
#include "screens/frmAbout.h"
#include "screens/frmStart.h"
#include "screens/help.h"

#include <QAction>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <memory>

namespace tunedeck::configurator {

namespace {
const VqApi& api() { return vqApi(); }
} // namespace

// Sorts pointers, so the caller's items are neither copied nor reordered. Each entry carries its
// device handle as data, so a selection can be traced back to the device whatever its position in
// the list.
void SetDeviceListEntries(kit::ComboBox& list, const std::vector<DeviceComboItem>& items) {
    std::vector<const DeviceComboItem*> sorted;
    sorted.reserve(items.size());
    for (const auto& i : items) sorted.push_back(&i);
    // Case is ignored and equal names keep the caller's order: "b", "A", "a" become "A", "a", "b".
    // The texts are converted from code page 1252 first, so accented letters compare as letters
    // and not as raw bytes.
    std::stable_sort(sorted.begin(), sorted.end(), [](const DeviceComboItem* a, const DeviceComboItem* b) {
        return QString::compare(kit::fromCp1252(a->text), kit::fromCp1252(b->text), Qt::CaseInsensitive) < 0;
    });
    list.clearList();
    for (const auto* i : sorted) list.addEntry(kit::fromCp1252(i->text), static_cast<int32_t>(i->handle));
}

RealScreens::RealScreens() = default;

// delete on a null pointer does nothing, so windows that were never created need no test here.
RealScreens::~RealScreens() {
    // Screens whose owner window is already gone were deleted with it.
    delete start_.data();
    delete wait_.data();
    delete splash_.data();
}

// The handlers capture this and look up window_ when they run, so the object has to stay at the
// same address while the shell can still call it.
void RealScreens::attach(frmTuneDeck3& window, ScreenContext& context) {
    window_ = &window;
    auto& shell = context.shell;
    shell.showSplash = [this](QWidget* owner, bool modal) { showSplash(owner, modal); };
    shell.showNetContr = [this](QWidget* owner) { showNetContr(owner); };
    shell.showStartScreen = [this](QWidget* owner, bool modal) { showStartScreen(owner, modal); };
    shell.showWait = [this](QWidget* owner) { showWait(owner); };
    shell.unloadWait = [this] { unloadWait(); };
    shell.fillDeviceList = [this](kit::ComboBox& list) { fillDeviceList(list); };
    shell.quitHelp = [this] { quitHelp(); };
    shell.selectHelpFile = [this] { selectHelpFile(); };
    shell.fillDeviceCombo = [this](const std::vector<DeviceComboItem>& items) {
        if (window_) SetDeviceListEntries(*window_->cboDevice, items);
    };
    // The communication layer fills the axis list and picks the help file through these two
    // from the start; PlugToolScreens binds the rest of its plug points.
    auto& hooks = context.g.hooks;
    // This goes through context.shell at call time and does not copy the present handler, so a
    // later replacement of shell.fillDeviceCombo is picked up without binding the hook again.
    hooks.fillDeviceCombo = [&context](const std::vector<DeviceComboItem>& items) { context.shell.fillDeviceCombo(items); };
    hooks.selectHelpFile = [&context] { context.shell.selectHelpFile(); };
}

// Call this after attach: it overwrites the fillDeviceCombo and selectHelpFile handlers set there,
// and in the reverse order attach would put its own back.
void PlugToolScreens(frmTuneDeck3& window, ScreenContext& context) {
    auto& shell = context.shell;
    // Screens open other screens the way the main window opens them.
    shell.openScreen = [&window](QWidget*, ScreenId screen, int16_t page) {
        return window.openScreen(screen, page);
    };
    shell.mainDeviceList = [&window]() -> kit::ComboBox* { return window.cboDevice; };
    shell.fillDeviceCombo = [&window](const std::vector<DeviceComboItem>& items) {
        SetDeviceListEntries(*window.cboDevice, items);
    };
    // The QPointer turns null when the action is deleted, so a late call does nothing instead of
    // reaching a dead menu item.
    shell.setOffLineChecked = [item = QPointer<QAction>(window.mnuOffLine)](bool on) {
        if (item) item->setChecked(on);
    };
    shell.selectHelpFile = [&window] { TD3Routines::SelectHelpFile(reinterpret_cast<WindowHandle>(&window)); };
    // The communication layer's plug points go through these services from now on.
    context.bindCommHooks();
    shell.restartDeviceApi = [] {
        // The handler is read before the API is shut down and handed back after it is opened
        // again, so asynchronous messages keep their receiver across the restart. Each entry point
        // is tested because it may be null.
        const VQHWND handler = api().VQAsyncGetHandler ? api().VQAsyncGetHandler() : 0;
        mdlMain::TerminateApi();
        mdlMain::resetTerminateFlag();
        if (api().VQInitialize) api().VQInitialize();
        if (handler && api().VQAsyncSetHandler) api().VQAsyncSetHandler(handler);
    };
    connection::registerScreens(context.screens, context);
    status::registerScreens(context.screens, context);
    terminal::registerScreens(context.screens, context);
    terminal_editor::registerScreens(context.screens, context);
    scope::registerScreens(context.screens, context);
    motor::registerScreens(context.screens, context);
    // The motor core's reach into the main window: its motor label and the busy pointer.
    motor::hooks().setMainMotorLabel = [&window](const std::string& name) {
        window.lblMotor->setText(kit::fromCp1252(name));
    };
    motor::hooks().spinBusyCursor = [] { kit::SpinBusyCursor(); };
    // The motor screen's off-line label reads the main window's motor-type menu.
    MotorConfig::checkedMotorMenuItem() = [&window]() -> int {
        for (int i = 0; i <= 7; ++i)
            if (window.mnuOptionsMotor[static_cast<size_t>(i)]) return i;
        return -1;
    };
    loops::registerScreens(context.screens, context);
    feedback::registerScreens(context.screens, context);
    loops::registerCurrentScreens(context.screens, context);
    loops::registerPositionScreens(context.screens, context);
    io::registerScreens(context.screens, context);
    motion::registerScreens(context.screens, context);
    drivecfg::registerScreens(context.screens, context);
}

void RealScreens::showSplash(QWidget* owner, bool modal) {
    // The splash is never the About box here: the load shows it with events not suppressed.
    if (!splash_) splash_ = new frmAbout(brandingFromState(), owner);
    // Branding and duration are set on every show, since the splash may be left from an earlier
    // call and the branding may have changed since. The owner counts only when the window is
    // created.
    splash_->setBranding(brandingFromState());
    splash_->setSplashMilliseconds(splashMs_);
    if (modal)
        splash_->showModal();
    else
        splash_->showModeless();
}

void RealScreens::showNetContr(QWidget* owner) {
    // Unlike the other windows here, this one is built anew for each call and destroyed on return,
    // so it keeps no state between calls.
    frmNetContr question(owner);
    question.showModal();
}

void RealScreens::showStartScreen(QWidget* owner, bool modal) {
    // The actions are built once and stay with the window; on later calls only the way of showing
    // it can differ, and a new owner is ignored.
    if (!start_) {
        StartActions a;
        // Builds one handler per screen. The screen id is copied into the inner lambda, while
        // window_ is looked up when the handler runs.
        auto open = [this](ScreenId screen) {
            return [this, screen] {
                if (window_) window_->openScreen(screen);
            };
        };
        a.showComSet = open(ids::frmComSet);
        a.showComSet3 = open(ids::frmComSet3);
        a.showScanDrv = open(ids::frmScanDrv);
        a.showTerminal = open(ids::frmTerminal);
        a.countApiDevices = [] { TD3Routines::CountApiDevices(); };
        a.fillDeviceCombo = [] { TD3Routines::FillDeviceCombo(); };
        a.saveSettings = [this] {
            if (window_) TD3Routines::SaveSettingsOrSay(window_->mnuOptionsMotor, "TUNEDECK Exit");
        };
        a.vqTerminate = [] { mdlMain::TerminateApi(); };
        a.vqInitialize = [] {
            // The device API is opened again after an emptying VQTerminate.
            mdlMain::resetTerminateFlag();
            if (api().VQInitialize) api().VQInitialize();
        };
        // Why the last read or write of a table failed, for the box that offers to try again.
        auto lastError = std::make_shared<std::string>();
        a.vqReadDeviceFile = [lastError](const std::string& path) {
            // A missing entry point counts as error 1, so the caller sees a failed read and not a
            // silent success.
            const VQApiErrorCode rc = api().VQReadDeviceFile ? api().VQReadDeviceFile(path.c_str()) : 1;
            *lastError = rc == 0 ? std::string() : deviceTableReadError(path, rc);
            return rc == 0;
        };
        // Shared ownership is needed because the lambdas outlive this function: the write action
        // fills the string and lastWriteOperation reads it later.
        auto lastOperation = std::make_shared<std::string>();
        a.vqWriteDeviceFile = [lastError, lastOperation](const std::string& path) {
            const DeviceTableWrite w = writeDeviceTable(path);
            *lastError = w.ok() ? std::string() : deviceTableWriteError(path, w.result, w.systemError);
            *lastOperation = w.ok() ? std::string() : w.operation();
            return w.ok();
        };
        a.lastErrorDescription = [lastError] { return *lastError; };
        a.lastWriteOperation = [lastOperation] { return *lastOperation; };
        a.stopAsyncMessages = [] {
            // Messages are switched off before the handler is cleared, so none is sent while there
            // is no receiver.
            if (api().VQAsyncEnableMessages) api().VQAsyncEnableMessages(0);
            if (api().VQAsyncSetHandler) api().VQAsyncSetHandler(0);
        };
        a.endProgram = [this] {
            if (window_) window_->endNow(0);
        };
        start_ = new frmStart(std::move(a), owner);
    }
    if (modal)
        start_->showModal();
    else
        start_->showModeless();
}

void RealScreens::showWait(QWidget* owner) {
    if (!wait_) wait_ = new frmWait(owner);
    wait_->showModeless();
    // repaint draws at once instead of queueing a paint event, so the box has its content even if
    // the caller goes straight into work that does not return to the event loop.
    wait_->repaint();
}

void RealScreens::unloadWait() {
    if (wait_ && wait_->isLoaded()) wait_->unload();
}

void RealScreens::fillDeviceList(kit::ComboBox& list) {
    // When no items come back, the list keeps its present entries; it is cleared only once there
    // is something to put in.
    if (auto items = TD3Routines::DeviceComboItems()) SetDeviceListEntries(list, *items);
}

void RealScreens::selectHelpFile() {
    TD3Routines::SelectHelpFile(reinterpret_cast<WindowHandle>(window_));
}

void RealScreens::quitHelp() { ContextIDs::QuitHelp(); }

} // namespace tunedeck::configurator
