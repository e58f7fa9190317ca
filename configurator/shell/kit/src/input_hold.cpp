#include "input_hold.h"
#include "window_input.h"

#include "kit/boundary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>

namespace tunedeck::kit {

namespace hold {

// The widget a user's input for `target` (a widget, or the window of one) goes to.
QWidget* widgetOf(QObject* target) {
    if (target->isWidgetType()) return static_cast<QWidget*>(target);
    if (target->isWindowType())
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == target) return w;
    return nullptr;
}

// Whether input held for `target` can still go to it now that the hold has ended: it is on
// the screen, enabled, and not under a modal window that came up meanwhile. A menu closed
// by the first of two held keys takes nothing more (its item would run a second time
// though nothing is left to choose), and a click held for the window under a screen the
// first click opened is not let through to it, which the window system would never do.
bool takesHeldInput(QObject* target) {
    QWidget* w = widgetOf(target);
    if (!w) return !target->isWindowType() || static_cast<QWindow*>(target)->isVisible();
    if (!w->isVisible() || !w->isEnabled()) return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return true;
    // The modal window itself, and what belongs to it (its lists and menus).
    for (QWidget* p = w->window(); p; p = p->parentWidget())
        if (p == modal) return true;
    return false;
}

// Hands held input to its target. Spontaneous input for a widget (the window system's pointer
// input, held as its widget's: see InputHold::copyOf) goes as the window system's comes, so a press
// focuses its button as a press does; anything else is sent as it was.
void handOn(QObject* target, QEvent* input) {
    if (!input->spontaneous() || !target->isWidgetType()) {
        QCoreApplication::sendEvent(target, input);
        return;
    }
    guarded("held input", [&] { QCoreApplication::instance()->notify(target, input); });
}

// One held input on its way back: posted in the order the input came, and handed to its
// target only if that can still take it when its turn comes (the input before it may have
// closed a menu or opened a screen).
namespace {

class HeldInput : public QEvent {
public:
    HeldInput(QObject* target, std::unique_ptr<QEvent> input)
        : QEvent(type()), target_(target), input_(std::move(input)) {}
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    void deliver() {
        if (target_ && takesHeldInput(target_)) handOn(target_, input_.get());
    }

private:
    QPointer<QObject> target_;
    std::unique_ptr<QEvent> input_;
};

class HeldInputReplay : public QObject {
public:
    static HeldInputReplay& instance() {
        static QPointer<HeldInputReplay> replay;
        if (!replay) replay = new HeldInputReplay(QCoreApplication::instance());
        return *replay;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != HeldInput::type()) return QObject::event(event);
        static_cast<HeldInput*>(event)->deliver();
        return true;
    }

private:
    using QObject::QObject;
};

} // namespace


GiveWay giveWayOfWidget(QWidget* w, const QWidget* screen) {
    for (QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (qobject_cast<QMenuBar*>(p)) return p->isVisible() && p->isEnabled() ? GiveWay::Menu : GiveWay::None;
    for (; w && !qobject_cast<QAbstractButton*>(w); w = w->isWindow() ? nullptr : w->parentWidget()) {
    }
    if (!w || !w->isVisible() || !w->isEnabled()) return GiveWay::None;
    const QString name = w->objectName();
    if (name.endsWith(QLatin1String("Stop"))) return GiveWay::Stop;
    if (screen && w->window() == screen && (name == QLatin1String("pbtExit") || name == QLatin1String("pbtClose")))
        return GiveWay::Close;
    return GiveWay::None;
}

GiveWay giveWayOf(QObject* target, QEvent* event, const QWidget* screen) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: break;
    default: return GiveWay::None;
    }
    QWidget* w = nullptr;
    if (target->isWidgetType()) {
        w = static_cast<QWidget*>(target);
    } else if (target->isWindowType()) {
        // The window system's click, aimed at a window: the control under the pointer.
        if (QWidget* top = widgetOf(target)) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            w = top->childAt(at);
        }
    }
    return giveWayOfWidget(w, screen);
}


InputHold::InputHold(Kind kind, const QWidget* screen) : kind_(kind), screen_(screen) {
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (held_.empty()) return;
    auto& replay = HeldInputReplay::instance();
    for (auto& [target, event] : held_)
        if (target) QCoreApplication::postEvent(&replay, new HeldInput(target, std::move(event)));
}

bool InputHold::eventFilter(QObject* target, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
        // The window system's pointer moves keep their place between the clicks held at a
        // gap; a wait leaves them be.
        if (kind_ == Kind::Wait) return false;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Shortcut: break;
    default: return false;
    }
    // Only what goes to a widget or window; the application's copy is the same event.
    if (!target->isWidgetType() && !target->isWindowType()) return false;
    if (!under_.holds(target)) return false;
    if (kind_ == Kind::Wait) {
        held_.emplace_back(QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone()));
        return true;
    }
    const bool givingWay = givesWay(target, event);
    if (givingWay && kind_ == Kind::UntilDone) return false;
    if (!givingWay && event->type() != QEvent::MouseMove) ++heldActions_;
    (givingWay ? givingWay_ : held_).push_back(copyOf(target, event));
    return true;
}

// The input as it is now, and where it goes. The window system's pointer input, aimed at
// a window, is held as its widget's: the widget under the pointer, or while a button is
// down the one it went down on, as the window would hand it on (its point is the
// pointer's own, which the input after it moves on, so it is copied as it is now).
InputHold::Held::value_type InputHold::copyOf(QObject* target, QEvent* event) {
    static QPointer<QWidget> pressed;
    QWidget* top = target->isWindowType() ? widgetOf(target) : nullptr;
    auto* m = dynamic_cast<QMouseEvent*>(event);
    if (!top || !m) return {QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone())};
    const QPointF at = m->position();
    QWidget* w = nullptr;
    if (event->type() != QEvent::MouseButtonPress && pressed && pressed->window() == top) w = pressed;
    if (!w) w = top->childAt(at.toPoint());
    if (!w) w = top;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) pressed = w;
    if (event->type() == QEvent::MouseButtonRelease && m->buttons() == Qt::NoButton) pressed = nullptr;
    auto copy = std::make_unique<LikeWindowSystems<QMouseEvent>>(*m, m->type(), w->mapFrom(top, at), at,
                                                              m->globalPosition(), m->button(), m->buttons(),
                                                              m->modifiers(), m->source(), m->pointingDevice());
    copy->setTimestamp(m->timestamp());
    return {QPointer<QObject>(w), std::move(copy)};
}

// A click gives way as a whole: its release (and a double click's) goes where its press
// went, also when the pointer left the button meanwhile or the press came in an earlier
// gap. The pointer's moves keep their place among the input held.
bool InputHold::givesWay(QObject* target, QEvent* event) {
    static bool pressGaveWay = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Not ahead of a click or a key held before it (the pointer's moves go on after).
        if (kind_ == Kind::UntilDone) {
            const GiveWay way = giveWayOf(target, event, screen_);
            pressGaveWay = way == GiveWay::Stop || way == GiveWay::Close;
        } else {
            pressGaveWay = heldActions_ == 0 && giveWayOf(target, event, screen_) != GiveWay::None;
        }
        return pressGaveWay;
    case QEvent::MouseButtonDblClick: return pressGaveWay;
    case QEvent::MouseButtonRelease: return std::exchange(pressGaveWay, false);
    default: return false;
    }
}

namespace {

// Input the window system queued while the program could not take it (a communication wait
// leaves it in the window-system queue; a handler that runs long does the same) is handed
// on afterwards to the window it was aimed at when it came. A window that has closed
// meanwhile is no longer on the screen: the window system would have sent that input to the
// window under the pointer, or nowhere, so it goes nowhere here. Above all a menu that the
// first click of a double click closed by running its item (its window still had the
// pointer's grab when the second click came): it would run the item a second time, a
// check-mark item undoing what the first click did. Only the window system's own pointer
// input to a window is looked at; input sent straight to a widget (QTest's) goes through as
// before, and a program that takes its input as it comes never meets a closed window's. The
// first communication wait puts the rule in place, for good: a program that waits on its
// line is one whose input queues.
class ClosedWindowInput : public QObject {
public:
    static void install() {
        static QPointer<ClosedWindowInput> filter;
        if (filter) return;
        filter = new ClosedWindowInput(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!event->spontaneous() || !target->isWindowType()) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // The pointer's input only: keys go to the window that has the focus when they
            // are handled, not to one the window system chose when they came.
            return !static_cast<QWindow*>(target)->isVisible();
        default:
            return false;
        }
    }

private:
    using QObject::QObject;
};

} // namespace

void installClosedWindowInput() { ClosedWindowInput::install(); }

} // namespace hold

WindowsUnderHold::WindowsUnderHold() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) windows_.emplace_back(w);
}

bool WindowsUnderHold::holds(const QObject* target) const {
    if (!target) return false;
    if (target->isWidgetType()) {
        const QWidget* window = static_cast<const QWidget*>(target)->window();
        for (const auto& w : windows_)
            if (w == window) return true;
        return false;
    }
    if (target->isWindowType()) {
        for (const auto& w : windows_)
            if (w && w->windowHandle() == target) return true;
        return false;
    }
    return false;
}

namespace {
int& untilDoneHolds() {
    static int n = 0;
    return n;
}
} // namespace

struct InputHeldUntilDone::Hold {
    hold::InputHold input{hold::InputHold::Kind::UntilDone, qobject_cast<const Screen*>(QApplication::activeModalWidget())};
};

InputHeldUntilDone::InputHeldUntilDone() : hold_(std::make_unique<Hold>()) { ++untilDoneHolds(); }

InputHeldUntilDone::~InputHeldUntilDone() {
    --untilDoneHolds();
    hold_.reset();
}

void beforeBox() {
    if (untilDoneHolds() == 0) return;
    // What the window system queued meanwhile, and what the holds of the work's exchanges
    // handed back, is taken now: once the box is up, the windows under it would drop it.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
}


} // namespace tunedeck::kit
