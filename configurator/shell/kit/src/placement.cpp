#include "kit/placement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tunedeck::kit {

namespace {

constexpr const char* kCentred = "tunedeckCentred";

QRect availableArea(const QWidget& w) {
    const QScreen* s = w.screen();
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The outer size: the frame the window system gives once it is there, else the window's
// own size (no frame known yet).
QSize outerSize(const QWidget& w) {
    const QSize frame = w.frameGeometry().size();
    const QSize inner = w.size();
    return frame.width() >= inner.width() && frame.height() >= inner.height() ? frame : inner;
}

bool placed(const QWidget* w) {
    if (!w || !w->isWindow() || !w->isVisible() || w->isMaximized() || w->isFullScreen()) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet;
}

void centre(QWidget& w) {
    const QRect area = availableArea(w);
    const QSize outer = outerSize(w);
    // A window's position is that of its frame.
    w.move(std::max(area.x(), area.x() + (area.width() - outer.width()) / 2),
           std::max(area.y(), area.y() + (area.height() - outer.height()) / 2));
}

class WindowPlacement : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            if (w->isWindow()) settleLater(w, true);
            break;
        case QEvent::Resize:
            if (w->isWindow() && w->isVisible()) settleLater(w, false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // After the show or resize has run its course (the layout settled, the frame known).
    static void settleLater(QWidget* w, bool shown) {
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [guard, shown] {
            if (!placed(guard)) return;
            if (shown && guard->property(kCentred).toBool()) centre(*guard);
            keepOnScreen(*guard);
        });
    }
};

} // namespace

void setDialogFrame(QWidget& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
}

void markCentred(QWidget& form) { form.setProperty(kCentred, true); }

void keepOnScreen(QWidget& window) {
    if (window.isMaximized() || window.isFullScreen()) return;
    const QRect area = availableArea(window);
    const QRect frame(window.frameGeometry().topLeft(), outerSize(window));
    int x = frame.x(), y = frame.y();
    if (frame.right() > area.right()) x = area.right() + 1 - frame.width();
    if (frame.bottom() > area.bottom()) y = area.bottom() + 1 - frame.height();
    if (x < area.x()) x = area.x();
    if (y < area.y()) y = area.y();
    if (x != frame.x() || y != frame.y()) window.move(x, y);
}

void installWindowPlacement(QObject& application) {
    auto* placement = new WindowPlacement(&application);
    application.installEventFilter(placement);
}

} // namespace tunedeck::kit
