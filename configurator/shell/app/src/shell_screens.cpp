/*
 * Puts up plain label-only dialogs for the shell's start-up and set-up screens, each built by one
 * shared helper that tags it with a dynamic property. The closing sweep finds open dialogs by that
 * tag, while the wait box is also remembered in a file-level pointer so it can be taken down
 * alone.
 */
#include "app/shell_screens.h"

#include "comm/globals.h"
#include "kit/controls.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tunedeck::configurator {

namespace {
constexpr const char* kPlaceholderProperty = "tunedeckPlaceholder";
// Becomes null by itself when the dialog is deleted, so unloadWait does nothing if the box has
// already gone.
QPointer<QDialog> gWait;
} // namespace

void ShellScreens::placeholder(QWidget* owner, const QString& name, bool modal,
                               std::function<void()> onClose, int autoCloseMs) {
    auto* dlg = new QDialog(owner);
    dlg->setProperty(kPlaceholderProperty, true);
    dlg->setWindowTitle(name);
    auto* layout = new QVBoxLayout(dlg);
    layout->addWidget(new QLabel(name + QStringLiteral(" is not built yet."), dlg));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // finished follows accept and reject alike, so onClose also runs after the timer or
    // closePlaceholders ends the dialog.
    if (onClose) QObject::connect(dlg, &QDialog::finished, [onClose](int) { onClose(); });
    // Must be started before exec, which blocks until the close. With dlg as context the timer is
    // dropped if the dialog is deleted first.
    if (autoCloseMs > 0) QTimer::singleShot(autoCloseMs, dlg, &QDialog::accept);
    if (modal)
        dlg->exec();
    else
        dlg->show();
}

void ShellScreens::closePlaceholders() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(kPlaceholderProperty).toBool() && w->isVisible())
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
}

void ShellScreens::showSplash(QWidget* owner, bool modal) {
    placeholder(owner, QStringLiteral("About"), modal, {}, 1500);
}

void ShellScreens::showNetContr(QWidget* owner) {
    placeholder(owner, QStringLiteral("Controller Detection"), true);
}

void ShellScreens::showStartScreen(QWidget* owner, bool modal) {
    // Both globals change on any close, whichever way the dialog ends.
    placeholder(owner, QStringLiteral("Start"), modal, [] {
        globals().gStartPressed = 1;
        globals().gStartDialogWaiting = 0;
    });
}

void ShellScreens::showWait(QWidget* owner) {
    placeholder(owner, QStringLiteral("Please Wait"), false);
    // placeholder returns no pointer, so the new box is looked up by its title.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Please Wait"))
            if (auto* d = qobject_cast<QDialog*>(w)) gWait = d;
}

void ShellScreens::unloadWait() {
    if (gWait) gWait->accept();
}

void ShellScreens::showStartupWizard(QWidget* owner) {
    placeholder(owner, QStringLiteral("Startup Wizard"), true);
}

void ShellScreens::showComSet(QWidget* owner) {
    placeholder(owner, QStringLiteral("Communications Setup"), true);
}

void ShellScreens::fillDeviceCombo(kit::ComboBox& list) { (void)list; }

} // namespace tunedeck::configurator
