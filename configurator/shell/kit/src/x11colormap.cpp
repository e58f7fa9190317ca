/*
 * Moves windows that use an X11 screen's default visual over to that screen's default colormap.
 * installDefaultColormap puts an event filter on the application and treats the windows that
 * already have a platform window; later windows reach useDefaultColormap through the filter, once
 * their native surface has been created. Without an X11 connection nothing is installed or
 * changed.
 */
#include "kit/x11colormap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tunedeck::kit {

namespace {

// Null before the application object exists and on a platform other than X11, so callers need only
// this one test.
xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

class DefaultColormap : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application sees the events of all kinds of objects, so the window check
        // must come before the cast to QWindow.
        if (event->type() == QEvent::PlatformSurface && watched->isWindowType() &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
            useDefaultColormap(*static_cast<QWindow*>(watched));
        return false;
    }
};

} // namespace

void useDefaultColormap(QWindow& window) {
    xcb_connection_t* c = x11Connection();
    // winId() would create the native window if there were none, so the handle is checked first.
    if (!c || !window.handle()) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
    if (!attrs) return;
    // Only a window of the screen's default visual: another visual (a translucent window)
    // needs a map of its own.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        const xcb_screen_t* screen = it.data;
        if (screen->root_visual != attrs->visual || attrs->colormap == screen->default_colormap) continue;
        const uint32_t map = screen->default_colormap;
        xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &map);
        return;
    }
}

void installDefaultColormap(QObject& application) {
    if (!x11Connection()) return;
    application.installEventFilter(new DefaultColormap(&application));
    // Windows made before (none in the program, which installs this first).
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle()) useDefaultColormap(*w);
}

} // namespace tunedeck::kit
