// The mouse wheel as the window system delivers it, for tests: each notch goes to the window
// under the pointer, which hands it to the widget under the pointer; a widget that takes no
// wheel passes it on to its parent, and so on up to the window (the toolkit's own handling of
// the window system's wheel, focus policies included). Header only: it needs Qt alone, so the
// kit's own tests use it too.
#pragma once

#include <QApplication>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace tunedeck::testkit {

// One notch of the wheel: the toolkit's angle for it.
constexpr int kWheelNotch = 120;

// Turns the wheel `notches` notches with the pointer at `at` (in `widget`'s coordinates; its
// middle when not given): positive away from the user (up), negative towards (down). The
// pointer's point is where it is in `widget`'s window; whatever lies there gets the wheel.
inline void wheel(QWidget& widget, int notches, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = widget.rect().center();
    QWidget* top = widget.window();
    const QPointF local = widget.mapTo(top, at);
    const QPointF global = widget.mapToGlobal(at);
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
        QWindow* handle = top->windowHandle();
        if (!handle) return;
        QWheelEvent event(local, global, QPoint(), QPoint(0, notches < 0 ? -kWheelNotch : kWheelNotch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(handle, &event);
    }
}

// The widget that gets the wheel at `at` of `widget`: the deepest one there.
inline QWidget* underPointer(QWidget& widget, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = widget.rect().center();
    QWidget* top = widget.window();
    QWidget* under = top->childAt(widget.mapTo(top, at));
    return under ? under : top;
}

} // namespace tunedeck::testkit
