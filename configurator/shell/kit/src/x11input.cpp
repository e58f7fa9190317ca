#include "x11input.h"

#include "input_hold.h"
#include "kit/screen.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace tunedeck::kit::hold {

// While a screen is kept out of sight for its first reads it is the modal window, and the
// toolkit drops every click on the windows behind it; the screen's own Stop is not on the
// screen yet. A Stop the user can see (the main window's) must still act, so the window
// system's clicks are looked at before the toolkit drops them: a click pressed and released
// on a Stop button of a window on the screen goes out between two exchanges, as a click on a
// screen's own Stop does. Nothing else the user clicks gets through.
int& screensOutOfSight() {
    static int n = 0;
    return n;
}

QPointer<QAbstractButton>& stopPressed() {
    static QPointer<QAbstractButton> b;
    return b;
}

QPointer<QAbstractButton>& stopClicked() {
    static QPointer<QAbstractButton> b;
    return b;
}

namespace {

// The pointer's buttons reach the toolkit as the input extension's generic events (a press is
// its event type 4, a release 5, the button number after the device and the time).
uint8_t pointerExtension() {
    static const uint8_t opcode = [] {
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = native ? native->connection() : nullptr;
        if (!c) return uint8_t(0);
        static const char name[] = "XInputExtension";
        std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> r(
            xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr), &std::free);
        return r && r->present ? r->major_opcode : uint8_t(0);
    }();
    return opcode;
}

class StopWhileOutOfSight : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (screensOutOfSight() == 0 || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        bool press = false;
        switch (event->response_type & ~0x80) {
        case XCB_BUTTON_PRESS:
            press = true;
            [[fallthrough]];
        case XCB_BUTTON_RELEASE:
            if (reinterpret_cast<const xcb_button_press_event_t*>(event)->detail != 1) return false;
            break;
        case XCB_GE_GENERIC: {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (pointerExtension() == 0 || ge->extension != pointerExtension()) return false;
            if (ge->event_type != 4 && ge->event_type != 5) return false;
            uint32_t detail = 0;
            std::memcpy(&detail, reinterpret_cast<const char*>(event) + 16, sizeof detail);
            if (detail != 1) return false;
            press = ge->event_type == 4;
            break;
        }
        default:
            return false;
        }
        QWidget* under = widgetUnderPointer();
        if (giveWayOfWidget(under, nullptr) != GiveWay::Stop) under = nullptr;
        for (; under && !qobject_cast<QAbstractButton*>(under); under = under->parentWidget()) {
        }
        auto* at = qobject_cast<QAbstractButton*>(under);
        if (at) {
            const auto* screen = qobject_cast<const Screen*>(at->window());
            if (screen && screen->outOfSight()) at = nullptr;
        }
        if (press) {
            stopPressed() = at;
        } else {
            if (at && at == stopPressed()) stopClicked() = at;
            stopPressed() = nullptr;
        }
        return false;
    }
};

} // namespace

void watchStopWhileOutOfSight() {
    static StopWhileOutOfSight* watch = nullptr;
    if (watch || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    watch = new StopWhileOutOfSight;
    QCoreApplication::instance()->installNativeEventFilter(watch);
}

// The widget under the pointer on the screen: a screen out of sight for its first reads, which
// the toolkit takes as a window there, is not.
QWidget* widgetUnderPointer() {
    const QPoint at = QCursor::pos();
    QWidget* w = QApplication::widgetAt(at);
    const auto* hidden = w ? qobject_cast<const Screen*>(w->window()) : nullptr;
    if (!hidden || !hidden->outOfSight()) return w;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const auto* screen = qobject_cast<const Screen*>(top);
        if (!top->isVisible() || (screen && screen->outOfSight()) || !top->geometry().contains(at)) continue;
        if (QWidget* child = top->childAt(top->mapFromGlobal(at))) return child;
    }
    return nullptr;
}

// A Stop clicked behind a screen out of sight, run now (between two exchanges).
void runStopClickedBehind() {
    const QPointer<QAbstractButton> stop = std::exchange(stopClicked(), nullptr);
    if (stop && stop->isVisible() && stop->isEnabled()) stop->click();
}

} // namespace tunedeck::kit::hold
