/*
 * Fills in the shell's callbacks so that its splash, controller detection, start and wait windows
 * open as small placeholder dialogs, while the device list and help callbacks do nothing. The
 * dialogs come from one helper, which either blocks until a modal dialog ends or shows the dialog
 * and returns it. The wait window is kept between calls: showWait stores it and unloadWait closes
 * it, through a pointer the two callbacks share.
 */
#include "app/shell_screens.h"

#include "comm/globals.h"
#include "context/screen_context.h"
#include "kit/controls.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace tunedeck::configurator {

namespace {

// Marked as the registry marks its placeholders, so ScreenRegistry::closePlaceholders
// closes these too.
constexpr const char* kPlaceholderProperty = "tunedeckPlaceholder";

QDialog* placeholder(QWidget* owner, const QString& name, bool modal, std::function<void()> onClose = {},
                     int autoCloseMs = 0) {
    auto* dlg = new QDialog(owner);
    dlg->setProperty(kPlaceholderProperty, true);
    dlg->setWindowTitle(name);
    auto* layout = new QVBoxLayout(dlg);
    layout->addWidget(new QLabel(name + QStringLiteral(" is not built yet."), dlg));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog emits finished for accept and reject alike, so onClose runs whichever way the dialog
    // ends.
    if (onClose) QObject::connect(dlg, &QDialog::finished, [onClose](int) { onClose(); });
    if (autoCloseMs > 0) QTimer::singleShot(autoCloseMs, dlg, &QDialog::accept);
    if (modal) {
        dlg->exec();
        // exec() has deleted the dialog by now because of WA_DeleteOnClose, so there is no pointer
        // to hand back.
        return nullptr;
    }
    dlg->show();
    return dlg;
}

} // namespace

void WireStartupPlaceholders(ShellServices& shell) {
    // The QPointer turns null when the dialog is deleted, so unloadWait does nothing if the user
    // closed the window first or none was shown.
    auto wait = std::make_shared<QPointer<QDialog>>();
    shell.showSplash = [](QWidget* owner, bool modal) {
        placeholder(owner, QStringLiteral("About"), modal, {}, 1500);
    };
    shell.showNetContr = [](QWidget* owner) { placeholder(owner, QStringLiteral("Controller Detection"), true); };
    shell.showStartScreen = [](QWidget* owner, bool modal) {
        // Its closing counts as Start.
        placeholder(owner, QStringLiteral("Start"), modal, [] {
            globals().gStartPressed = 1;
            globals().gStartDialogWaiting = 0;
        });
    };
    shell.showWait = [wait](QWidget* owner) { *wait = placeholder(owner, QStringLiteral("Please Wait"), false); };
    shell.unloadWait = [wait] {
        if (*wait) (*wait)->accept();
    };
    shell.fillDeviceList = [](kit::ComboBox&) {};
    shell.selectHelpFile = [] {};
    shell.quitHelp = [] {};
}

} // namespace tunedeck::configurator
