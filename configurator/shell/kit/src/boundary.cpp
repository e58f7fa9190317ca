/*
 * Keeps exceptions from leaving an event handler or a guarded action: each is caught, written as
 * one line to the fault log, and the event-suppression value is put back to what it was on entry.
 * Events pass through Application::notify, other code through guarded, and both report through
 * logFault. Key events from the window system take a detour through judgeWindowKey before
 * delivery. The log and the unwired-service observer are process-wide and replaceable.
 */
#include "kit/boundary.h"
#include "window_input.h"

#include <QLocale>

#include "kit/guards.h"
#include "kit/keys.h"
#include "kit/service.h"
#include "kit/style.h"
#include "kit/wheel.h"
#include "kit/x11colormap.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWindow>

#include <cstdio>
#include <exception>

namespace tunedeck::kit {

namespace {

// Built on first use, so a log can be set before the Application exists.
FaultLog& faultLog() {
    static FaultLog log;
    return log;
}

std::function<void(const std::string&)>& unwiredObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

} // namespace

// Returns the log that was in place so that a caller can restore it later; an empty function sends
// the lines to stderr again.
FaultLog setFaultLog(FaultLog log) {
    std::swap(log, faultLog());
    return log;
}

// Runs a copy, because a log that calls setFaultLog would otherwise replace the function while it
// is running.
void logFault(const std::string& line) {
    if (auto& log = faultLog()) {
        auto copy = log;
        copy(line);
        return;
    }
    std::fprintf(stderr, "vltdw32: %s\n", line.c_str());
}

// Never returns: the name is logged and shown to the observer first, so both learn of it even if a
// caller swallows the exception.
void unwiredService(const char* name) {
    logFault(std::string("service not wired: ") + name);
    if (auto& o = unwiredObserver()) {
        auto copy = o;
        copy(name);
    }
    throw UnwiredService(name);
}

std::function<void(const std::string&)> setUnwiredServiceObserver(std::function<void(const std::string&)> observer) {
    std::swap(observer, unwiredObserver());
    return observer;
}

bool guarded(const char* where, const std::function<void()>& action) {
    const int16_t suppress = gSuppressEvents();
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        logFault(std::string(where) + ": " + e.what());
    } catch (...) {
        logFault(std::string(where) + ": unknown exception");
    }
    // An action that raises the value from 0 to 1 and throws before lowering it would otherwise
    // leave it at 1. After a normal return the action's own changes stay.
    gSuppressEvents() = suppress;
    return false;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // Every screen writes its numbers with a point, as the drives and files do, whatever the
    // desktop's locale: Qt's own widgets (a plot's scale) would otherwise follow the desktop
    // and write "0,5" beside a box that shows "0.5".
    QLocale::setDefault(QLocale::c());
    installFrameBands(*this);
    installDefaultColormap(*this);
    installHeldKeys(*this);
    installWheelRule(*this);
}

namespace {

// A key event the window system sends a window, judged by kit/keys.h: delivered as it is,
// with its autorepeat flag put right, or not at all.
bool deliverWindowKey(QObject* receiver, QKeyEvent* key, const std::function<bool(QObject*, QEvent*)>& deliver) {
    const KeyVerdict verdict = judgeWindowKey(*static_cast<QWindow*>(receiver), *key);
    switch (verdict) {
    case KeyVerdict::Pass: return deliver(receiver, key);
    // Reported as handled though nothing received it.
    case KeyVerdict::Drop: return true;
    case KeyVerdict::Repeat:
    case KeyVerdict::NoRepeat: break;
    }
    // QKeyEvent has no setter for the autorepeat flag, so a corrected copy is delivered instead.
    LikeWindowSystems<QKeyEvent> corrected(*key, key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                           key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                           verdict == KeyVerdict::Repeat, static_cast<quint16>(key->count()),
                                           key->device());
    corrected.setTimestamp(key->timestamp());
    corrected.setAccepted(key->isAccepted());
    const bool handled = deliver(receiver, &corrected);
    // The sender looks at the original event, so the receiver's answer must be carried back to it.
    key->setAccepted(corrected.isAccepted());
    return handled;
}

} // namespace

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    const int16_t suppress = gSuppressEvents();
    try {
        // Only spontaneous keys sent to a QWindow are judged, which also makes the cast in
        // deliverWindowKey valid; keys passed on to widgets go straight through.
        const bool windowKey = (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
                               event->spontaneous() && receiver && receiver->isWindowType();
        if (windowKey)
            handled = deliverWindowKey(receiver, static_cast<QKeyEvent*>(event),
                                       [this](QObject* r, QEvent* e) { return QApplication::notify(r, e); });
        else
            handled = QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        logFault(std::string("event ") + std::to_string(static_cast<int>(event->type())) + " to " +
                 receiver->objectName().toStdString() + ": " + e.what());
        gSuppressEvents() = suppress;
    } catch (...) {
        logFault(std::string("event ") + std::to_string(static_cast<int>(event->type())) + " to " +
                 receiver->objectName().toStdString() + ": unknown exception");
        gSuppressEvents() = suppress;
    }
    return handled;
}

} // namespace tunedeck::kit
