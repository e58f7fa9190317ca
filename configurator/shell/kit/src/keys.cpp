#include "kit/keys.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <deque>
#include <map>
#include <optional>

namespace tunedeck::kit {

namespace {

struct ServerKey {
    bool press;
    uint32_t code;
    uint32_t time;
};

// The X server's last key events, in the order the program's thread took them. A hold of
// the user's input lasts at most a few seconds: a key repeating at 25 a second for all of
// it is well within this.
constexpr size_t kKeptKeys = 512;

struct HeldKeys {
    std::deque<ServerKey> order;
    // The window that took each key's last press (by key code), while the key is down.
    std::map<uint32_t, QPointer<const QWindow>> owner;
};

HeldKeys& held() {
    static HeldKeys h;
    return h;
}

// The position of the latest noted event of that kind, key and time; -1 if none.
long find(bool press, uint32_t code, uint32_t time) {
    const auto& order = held().order;
    for (long i = static_cast<long>(order.size()) - 1; i >= 0; --i) {
        const ServerKey& k = order[static_cast<size_t>(i)];
        if (k.press == press && k.code == code && k.time == time) return i;
    }
    return -1;
}

// Whether the X server sent this key event as half of a repeat: a release directly followed
// by a press of the same key at the same time. Empty when the event was not noted (not from
// the X server).
std::optional<bool> repeatByServer(bool press, uint32_t code, uint32_t time) {
    const auto& order = held().order;
    const long at = find(press, code, time);
    if (at < 0) return std::nullopt;
    const long other = press ? at - 1 : at + 1;
    if (other < 0 || other >= static_cast<long>(order.size())) return false;
    const ServerKey& k = order[static_cast<size_t>(other)];
    return k.press != press && k.code == code && k.time == time;
}

bool isModifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Notes the X server's key events as the toolkit takes them from its queue, held input
// included (the toolkit hands held input to this filter when the hold ends, in the order the
// server sent it, before any of it reaches a window).
class ServerKeyWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        noteServerKey(kind == XCB_KEY_PRESS, key->detail, key->time);
        return false;
    }
};

} // namespace

void installHeldKeys(QObject& application) {
    static ServerKeyWatch* watch = nullptr;
    if (watch) return;
    watch = new ServerKeyWatch;
    static_cast<QCoreApplication&>(application).installNativeEventFilter(watch);
}

void noteServerKey(bool press, uint32_t keycode, uint32_t time) {
    auto& order = held().order;
    order.push_back({press, keycode, time});
    while (order.size() > kKeptKeys) order.pop_front();
}

void resetHeldKeys() {
    held().order.clear();
    held().owner.clear();
}

KeyVerdict judgeWindowKey(const QWindow& window, const QKeyEvent& key) {
    const uint32_t code = key.nativeScanCode();
    if (code == 0) return KeyVerdict::Pass;
    const bool press = key.type() == QEvent::KeyPress;
    bool repeat = key.isAutoRepeat();
    bool corrected = false;
    if (const auto byServer = repeatByServer(press, code, static_cast<uint32_t>(key.timestamp()));
        byServer && *byServer != repeat) {
        repeat = *byServer;
        corrected = true;
    }
    const KeyVerdict deliver = !corrected ? KeyVerdict::Pass : repeat ? KeyVerdict::Repeat : KeyVerdict::NoRepeat;
    if (isModifier(key.key())) return deliver;
    auto& owner = held().owner;
    if (press && !repeat) {
        owner[code] = &window;
        return deliver;
    }
    const auto it = owner.find(code);
    const bool mine = it != owner.end() && it->second == &window;
    if (!press && !repeat && it != owner.end()) owner.erase(it);
    return mine ? deliver : KeyVerdict::Drop;
}

} // namespace tunedeck::kit
