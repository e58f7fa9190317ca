#include "context/screen_registry.h"

#include "kit/pointer.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace tunedeck::configurator {

namespace {
// The mark of the program's placeholder windows: the shell closes every window that carries
// it when the program is asked to close.
constexpr const char* kPlaceholderProperty = "tunedeckPlaceholder";
} // namespace

void showScreen(kit::Screen& screen, int16_t page) {
    screen.load();
    if (!screen.isLoaded()) return;
    if (page != kNoPagePreset) screen.presetPage(page);
    screen.showModal();
}

void ScreenRegistry::plug(const QString& screen, Factory factory) {
    if (factory)
        plugs_[screen] = std::move(factory);
    else
        plugs_.erase(screen);
}

bool ScreenRegistry::plugged(const QString& screen) const { return plugs_.count(screen) != 0; }

namespace {

// The window of `screen` that is open now (a plugged screen from its loading to its unload,
// or a placeholder on the screen), else null.
QWidget* openWindowOf(const QString& screen) {
    if (QWidget* open = kit::findOpenScreen(screen)) return open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(kPlaceholderProperty).toBool() && w->isVisible() && w->objectName() == screen) return w;
    return nullptr;
}

} // namespace

bool ScreenRegistry::raiseIfOpen(const QString& screen) {
    QWidget* open = openWindowOf(screen);
    if (!open) return false;
    if (open->isVisible()) {
        open->raise();
        open->activateWindow();
    }
    kit::setMousePointer(kit::MousePointer::Default);
    return true;
}

bool openScreenOnce(const QString& screen, const PageRule& page, const std::function<bool(int16_t)>& show,
                    const AfterClose& afterClose) {
    // A second click or key that reached an opener while its screen is up (held during a
    // device call, or a screen's button under the one it opened) only brings that screen to
    // the front: nothing closed, so nothing is read, identified or laid out again.
    if (ScreenRegistry::raiseIfOpen(screen)) return false;
    const int16_t preset = page ? page() : kNoPagePreset;
    if (!show(preset)) return false;
    if (afterClose) afterClose();
    return true;
}

bool ScreenRegistry::show(QWidget* owner, const QString& screen, int16_t page, const Factory& route) {
    // A screen is open once: its opener run again while it is up (a second click or key that
    // reached the menu, the toolbar or the diagram before the screen came) brings the open
    // one to the front instead of opening a second copy over it.
    if (raiseIfOpen(screen)) return false;
    if (observer_) {
        auto observer = observer_;
        observer({screen, page});
    }
    if (auto it = plugs_.find(screen); it != plugs_.end()) {
        // Copy: the screen may plug or unplug screens while it is open.
        auto factory = it->second;
        factory(owner, page);
        return true;
    }
    if (fallback_) {
        auto fallback = fallback_;
        fallback(owner, screen, page);
        return true;
    }
    if (route) {
        route(owner, page);
        return true;
    }
    placeholder(owner, screen, page);
    return true;
}

void ScreenRegistry::reset() {
    plugs_.clear();
    fallback_ = {};
}

QString ScreenRegistry::placeholderText(const QString& screen, int16_t page) {
    QString text = screen + QStringLiteral(" is not built yet.");
    if (page == kNoPagePreset)
        text += QStringLiteral("\nNo page preset.");
    else
        text += QStringLiteral("\nPage preset: %1.").arg(page);
    return text;
}

void ScreenRegistry::placeholder(QWidget* owner, const QString& screen, int16_t page) {
    QDialog dlg(owner);
    dlg.setProperty(kPlaceholderProperty, true);
    dlg.setProperty("pagePreset", static_cast<int>(page));
    dlg.setObjectName(screen);
    dlg.setWindowTitle(screen);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(placeholderText(screen, page), &dlg));
    dlg.exec();
}

void ScreenRegistry::closePlaceholders() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(kPlaceholderProperty).toBool() && w->isVisible())
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
}

} // namespace tunedeck::configurator
