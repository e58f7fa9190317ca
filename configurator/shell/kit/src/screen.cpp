#include "kit/screen.h"

#include "kit/boundary.h"
#include "kit/placement.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"

#include <QPointer>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QThread>

#include <poll.h>
#include <xcb/xcb.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tunedeck::kit {

namespace {

// Communication waits in progress on the program's thread (waitWithoutInput nests when a
// window message that runs inside one waits in turn).
int& waitDepth() {
    static int depth = 0;
    return depth;
}

std::function<bool()>& lineBusyRule() {
    static std::function<bool()> rule;
    return rule;
}

std::vector<QPointer<QWidget>>& openList() {
    static std::vector<QPointer<QWidget>> list;
    return list;
}

// Screens whose modal loop runs, innermost last. A screen stays here from its opening until
// its showModal returns: after it has unloaded, its closing loop can still deliver its
// opener's due poll tick, which must wait until the opener's own code has the thread again.
std::vector<QPointer<Screen>>& modalRuns() {
    static std::vector<QPointer<Screen>> runs;
    return runs;
}

void enterOpen(QWidget* w) {
    auto& l = openList();
    for (auto& p : l)
        if (p == w) return;
    l.emplace_back(w);
}

void leaveOpen(QWidget* w) {
    auto& l = openList();
    l.erase(std::remove_if(l.begin(), l.end(), [w](const QPointer<QWidget>& p) { return !p || p == w; }),
            l.end());
}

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
// input, held as its widget's: see GiveWayHold) goes as the window system's comes, so a press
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

// Holds the user's input (keys, mouse, wheel, touch) that reaches any object while it lives
// and hands it back, in order, when it ends: the window-system queue is held by the event
// loop's flag, input sent straight to a widget by this filter. Input for a window that
// opened during the wait (a message box of something that ran inside it, and that box's own
// lists) goes through: that window is the only one the user can answer.
class InputHold : public QObject {
public:
    InputHold() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputHold() override {
        QCoreApplication::instance()->removeEventFilter(this);
        if (held_.empty()) return;
        auto& replay = HeldInputReplay::instance();
        for (auto& [target, event] : held_)
            if (target) QCoreApplication::postEvent(&replay, new HeldInput(target, std::move(event)));
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Shortcut:
            // Only what goes to a widget or window; the application's copy is the same event.
            if (!target->isWidgetType() && !target->isWindowType()) return false;
            if (!under_.holds(target)) return false;
            held_.emplace_back(QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone()));
            return true;
        default:
            return false;
        }
    }

private:
    WindowsUnderHold under_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

// What a click between two exchanges of a handler's reads does (see betweenExchanges): a
// Stop acts there, so does the modal screen's Exit or Close; anything else waits for the
// handler's end.
enum class GiveWay { None, Stop, Close };

// The button `w` is part of, and what a click on it does between two exchanges.
GiveWay giveWayOfWidget(QWidget* w, const QWidget* screen) {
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

// Holds the user's input as InputHold does, but keeps the clicks that give way (a Stop, the
// modal screen's Close) aside for the caller to deliver at once; the rest is handed back,
// in order, when it ends.
class GiveWayHold : public QObject {
public:
    using Held = std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>>;
    // `letThrough`: the clicks that give way are not kept aside but let through, also behind
    // input held before them (a hold around a whole piece of work, inside which the holds of
    // its exchanges give them their turn).
    explicit GiveWayHold(const QWidget* screen, bool letThrough = false) : screen_(screen), letThrough_(letThrough) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~GiveWayHold() override {
        QCoreApplication::instance()->removeEventFilter(this);
        auto& replay = HeldInputReplay::instance();
        for (auto& [target, event] : held_)
            if (target) QCoreApplication::postEvent(&replay, new HeldInput(target, std::move(event)));
    }
    Held takeGivingWay() { return std::move(givingWay_); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Shortcut: {
            // The window system's input comes here, not only input sent to a widget: its
            // pointer's moves are held too, so they keep their place between its clicks.
            if (!target->isWidgetType() && !target->isWindowType()) return false;
            if (!under_.holds(target)) return false;
            const bool givingWay = givesWay(target, event);
            if (givingWay && letThrough_) return false;
            if (!givingWay && event->type() != QEvent::MouseMove) ++heldActions_;
            (givingWay ? givingWay_ : held_).push_back(copyOf(target, event));
            return true;
        }
        default:
            return false;
        }
    }

private:
    // The input as it is now, and where it goes. The window system's pointer input, aimed at
    // a window, is held as its widget's: the widget under the pointer, or while a button is
    // down the one it went down on, as the window would hand it on (its point is the
    // pointer's own, which the input after it moves on, so it is copied as it is now).
    static Held::value_type copyOf(QObject* target, QEvent* event) {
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
        auto copy = std::make_unique<QMouseEvent>(m->type(), w->mapFrom(top, at), at, m->globalPosition(), m->button(),
                                                  m->buttons(), m->modifiers(), m->source(), m->pointingDevice());
        copy->setTimestamp(m->timestamp());
        QSpontaneKeyEvent::setSpontaneous(copy.get());
        return {QPointer<QObject>(w), std::move(copy)};
    }

    // A click gives way as a whole: its release (and a double click's) goes where its press
    // went, also when the pointer left the button meanwhile or the press came in an earlier
    // gap. The pointer's moves keep their place among the input held.
    bool givesWay(QObject* target, QEvent* event) {
        static bool pressGaveWay = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Not ahead of a click or a key held before it (the pointer's moves go on after).
            pressGaveWay = (letThrough_ || heldActions_ == 0) && giveWayOf(target, event, screen_) != GiveWay::None;
            return pressGaveWay;
        case QEvent::MouseButtonDblClick: return pressGaveWay;
        case QEvent::MouseButtonRelease: return std::exchange(pressGaveWay, false);
        default: return false;
        }
    }

    QPointer<const QWidget> screen_;
    bool letThrough_ = false;
    WindowsUnderHold under_;
    Held givingWay_;
    Held held_;
    int heldActions_ = 0;  // input held other than the pointer's moves
};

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

// How long a wait woken by characters that do not end it keeps looking before the event
// loop gets its turn again, and how often: longer than a character's echo takes at the slow
// rates a drive line runs (the characters already there may be earlier ones), looked at in
// small fractions of a character time.
constexpr auto kFollowOn = std::chrono::milliseconds(5);
constexpr auto kFollowOnStep = std::chrono::microseconds(100);
// The windows get their turn at least this often meanwhile.
constexpr auto kFollowOnMost = std::chrono::milliseconds(20);

// Whether the descriptor would wake its notifier again at once: characters unread, or a
// hang-up or error, which stays until the port is closed.
bool signalled(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// Characters waiting unread on the descriptor (-1: it cannot tell).
int unread(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Jobs waiting for the line to be free (whenLineFree).
struct LineFreeJob {
    QPointer<QObject> context;
    std::function<void()> run;
};

std::deque<LineFreeJob>& lineFreeJobs() {
    static std::deque<LineFreeJob> jobs;
    return jobs;
}

void flushLineFreeJobs();

// One flush posted at a time for "now" (a wait just ended) and one as the fall-back for a
// line still held by a wait that lets no event loop run (it ends without a WaitDepth).
bool& lineFreeFlushPosted() {
    static bool posted = false;
    return posted;
}
bool& lineFreeRetryArmed() {
    static bool armed = false;
    return armed;
}

void postLineFreeFlush() {
    if (lineFreeFlushPosted() || lineFreeJobs().empty()) return;
    lineFreeFlushPosted() = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        lineFreeFlushPosted() = false;
        flushLineFreeJobs();
    });
}

void flushLineFreeJobs() {
    auto& jobs = lineFreeJobs();
    while (!jobs.empty() && !jobs.front().context) jobs.pop_front();
    if (jobs.empty()) return;
    if (communicationWaiting()) {
        // Still held: the end of the wait posts the flush again; a look a moment later
        // covers the waits that end without one.
        if (!lineFreeRetryArmed()) {
            lineFreeRetryArmed() = true;
            QTimer::singleShot(5, QCoreApplication::instance(), [] {
                lineFreeRetryArmed() = false;
                flushLineFreeJobs();
            });
        }
        return;
    }
    LineFreeJob job = std::move(jobs.front());
    jobs.pop_front();
    // The rest get their own event: a job that opens a modal window leaves them their turn
    // inside its loop.
    postLineFreeFlush();
    job.run();
}

// A descriptor's notifier for the communication waits, made at its first wait and kept:
// disabled between waits, it costs nothing, and a wait need not build one.
struct WakeWatch {
    QPointer<QSocketNotifier> notifier;  // the application's child
    std::function<void()>* handler = nullptr;  // the innermost wait's
};

WakeWatch& wakeWatch(int fd) {
    static std::map<int, WakeWatch> watches;
    WakeWatch& w = watches[fd];
    if (!w.notifier) {
        w.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
        w.notifier->setEnabled(false);
        QObject::connect(w.notifier.data(), &QSocketNotifier::activated, [&w] {
            if (w.handler) (*w.handler)();
        });
    }
    return w;
}

struct WaitDepth {
    WaitDepth() { ++waitDepth(); }
    ~WaitDepth() {
        if (--waitDepth() == 0) postLineFreeFlush();
    }
    WaitDepth(const WaitDepth&) = delete;
    WaitDepth& operator=(const WaitDepth&) = delete;
};

} // namespace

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

std::vector<QWidget*> openScreens() {
    std::vector<QWidget*> out;
    for (auto& p : openList())
        if (p) out.push_back(p.data());
    return out;
}

QWidget* findOpenScreen(const QString& name) {
    for (auto& p : openList())
        if (p && p->objectName() == name) return p.data();
    return nullptr;
}

OpenScreenEntry::OpenScreenEntry(QWidget& screen) : screen_(&screen) { enterOpen(screen_); }
OpenScreenEntry::~OpenScreenEntry() { leaveOpen(screen_); }

// ---------------------------------------------------------------------------------------
// PollLoop

namespace {

// A pass that gives way ends with this (no std::exception: a pass's own guards let it
// through), caught by the loop that runs it.
struct PassEnded {};

// The passes running on the thread, innermost last; a null entry is the events a pass lets
// run while it gives way (a handler there runs exchanges of its own, and a modal screen's
// pass may run inside it).
struct PassFrame {
    PollLoop* loop;       // null once the loop is gone
    int loopLevel;        // the event-loop level the pass runs at
    int stops;            // the loop's stop() calls when the pass began
    std::string device;   // the line's device when the pass began
    bool restart = false;
};

std::vector<PassFrame*>& passFrames() {
    static std::vector<PassFrame*> frames;
    return frames;
}

// Commands begun on the thread (each betweenExchanges call).
uint64_t& exchangesBegun() {
    static uint64_t n = 0;
    return n;
}

std::function<std::string()>& lineDeviceRule() {
    static std::function<std::string()> rule;
    return rule;
}

std::string lineDevice() {
    auto& rule = lineDeviceRule();
    return rule ? rule() : std::string();
}

int threadLoopLevel() { return QThread::currentThread()->loopLevel(); }

} // namespace

void setLineDeviceRule(std::function<std::string()> device) { lineDeviceRule() = std::move(device); }

PollLoop::PollLoop(std::function<void()> pass, QObject* parent)
    : QObject(parent), pass_(std::move(pass)) {
    // One shot, armed at the end of each pass: the pause follows the pass.
    timer_.setSingleShot(true);
    // Never early: a coarse timer may end a pause a few per cent short.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kPollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

PollLoop::~PollLoop() {
    for (PassFrame* f : passFrames())
        if (f && f->loop == this) f->loop = nullptr;
}

void PollLoop::arm(int ms) { timer_.start(ms); }

void PollLoop::start() {
    // A screen that closed while its activation still ran (a Close between two of its reads)
    // does not start polling.
    if (auto* owner = qobject_cast<Screen*>(parent()); owner && !owner->isLoaded()) return;
    running_ = true;
    // The first pass runs as the owner opens, not one interval later.
    firstPending_ = startsWithPass_;
    arm(firstPending_ ? 0 : interval_);
}

void PollLoop::stop() {
    timer_.stop();
    running_ = false;
    firstPending_ = false;
    ++stops_;
}

void PollLoop::setInterval(int ms) {
    interval_ = ms;
    // A pause already under way keeps its length; the next one has the new.
    if (!firstPending_ && timer_.isActive()) timer_.setInterval(ms);
}

bool PollLoop::suspended() const {
    // Inside a communication wait: the exchange that waits owns the line until it ends.
    if (communicationWaiting()) return true;
    // A modal window above the owner (a message box, possibly in the middle of an exchange,
    // or a screen opened from it) has the user's attention and may own the line.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != parent()) return true;
    // The innermost screen's modal loop still running above the owner after its unloading.
    // (A screen that only hides itself keeps its loop for a while on purpose; it leaves the
    // others their turn as before.)
    const auto& runs = modalRuns();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (*it) return it->data() != parent() && !(*it)->isLoaded();
    return false;
}

void PollLoop::tick() {
    if (!running_) return;
    if (suspended() || (skip_ && skip_())) {
        // A first pass that could not run yet is tried again soon, and held only by an
        // exchange, the moment it ends; a later one an interval later, as after a pass.
        if (firstPending_) {
            arm(std::min(interval_, 20));
            if (!firstQueued_ && communicationWaiting()) {
                firstQueued_ = true;
                whenLineFree(this, [this] {
                    firstQueued_ = false;
                    if (firstPending_ && running_) tick();
                });
            }
        } else {
            arm(interval_);
        }
        return;
    }
    firstPending_ = false;
    pollOnce();
}

void PollLoop::pollOnce() {
    if (inPass_) return;
    inPass_ = true;
    PassFrame frame{this, threadLoopLevel(), stops_, lineDevice()};
    passFrames().push_back(&frame);
    struct Leave {
        PassFrame& frame;
        ~Leave() {
            auto& frames = passFrames();
            frames.erase(std::remove(frames.begin(), frames.end(), &frame), frames.end());
            if (frame.loop) frame.loop->inPass_ = false;
        }
    } leave{frame};
    ++passes_;
    bool cut = false;
    // A pass that throws is logged and the loop goes on with its next tick; one that gave
    // way and ended there is no fault.
    if (pass_)
        guarded("poll pass", [&] {
            try {
                pass_();
            } catch (const PassEnded&) {
                cut = true;
            }
        });
    if (!frame.loop) return;  // the loop went with its owner while the pass gave way
    if (cut) ++passesCut_;
    // The next pass an interval after this one ended; at once when this one ended to let the
    // user's commands through.
    if (running_ && stops_ == frame.stops) arm(frame.restart ? 0 : interval_);
}

namespace {

// A screen closed between two exchanges of a handler's reads run at this event-loop level
// (0: none): the handler's remaining exchanges end until the thread is back below it (the
// screen's own loop has ended, so has the handler) or its event loop next waits for input.
int& readsEndedAt() {
    static int level = 0;
    return level;
}

bool readsEnded() {
    int& at = readsEndedAt();
    if (at > 0 && threadLoopLevel() < at) at = 0;
    return at > 0;
}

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

QWidget* widgetUnderPointer();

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

} // namespace

bool handlerReadsEnded() { return readsEnded(); }

namespace {
int& untilDoneHolds() {
    static int n = 0;
    return n;
}
} // namespace

struct InputHeldUntilDone::Hold {
    GiveWayHold hold{qobject_cast<const Screen*>(QApplication::activeModalWidget()), true};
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

void betweenExchanges() {
    ++exchangesBegun();
    auto& frames = passFrames();
    if (frames.empty() || !frames.back()) {
        // Not a pass's own command: a handler's reads. The clicks that give way act now,
        // everything else the user did waits on for the handler's end. Events meanwhile run
        // as in a communication wait (line-free jobs and poll ticks wait on); a close box
        // pressed during the exchange before, which waited for the line, closes the screen now.
        if (communicationWaiting() || readsEnded()) return;
        QPointer<Screen> screen = qobject_cast<Screen*>(QApplication::activeModalWidget());
        const bool loaded = screen && screen->isLoaded();
        GiveWayHold::Held givingWay;
        {
            WaitDepth depth;
            GiveWayHold hold(screen.data());
            // The window system's input is taken from its queue only while the pointer is on a
            // button that gives way (the user is clicking it); else it stays there, in its
            // order, for the handler's end, as in a communication wait. Input sent to a widget
            // and held during the exchange before is looked at either way.
            const bool onGiveWay = giveWayOfWidget(widgetUnderPointer(), screen.data()) != GiveWay::None;
            QCoreApplication::processEvents((onGiveWay ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents) |
                                            QEventLoop::X11ExcludeTimers);
            givingWay = hold.takeGivingWay();
        }
        for (auto& [target, event] : givingWay)
            if (target && takesHeldInput(target)) handOn(target, event.get());
        runStopClickedBehind();
        if (screen && screen->isLoaded() && screen->closePending_ && !screen->closing_) {
            screen->closePending_ = false;
            screen->requestUnload(Screen::kFormControlMenu);
        }
        if (!loaded || (screen && screen->isLoaded())) return;
        // The screen whose reads these are has closed: the rest of them ends, until the
        // handler is back in the event loop.
        readsEndedAt() = std::max(threadLoopLevel(), 1);
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                           [connection] {
                                               readsEndedAt() = 0;
                                               QObject::disconnect(*connection);
                                           });
        }
        return;
    }
    PassFrame& frame = *frames.back();
    // Only from the pass's own level: a modal box inside the pass, or a wait, has the
    // thread's events already.
    if (!frame.loop || threadLoopLevel() != frame.loopLevel || communicationWaiting()) return;
    const uint64_t begun = exchangesBegun();
    {
        frames.push_back(nullptr);
        struct Pop {
            ~Pop() { passFrames().pop_back(); }
        } pop;
        // What the user did and what was posted meanwhile; timers wait for the pass's end (a
        // timer's work does not belong between two of a pass's commands).
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
        runStopClickedBehind();
    }
    PollLoop* loop = frame.loop;
    const bool ownerGone = !loop || loop->stops_ != frame.stops;
    if (ownerGone || lineDevice() != frame.device) throw PassEnded{};
    if (exchangesBegun() != begun) {
        // Commands went out meanwhile: the pass starts over after them.
        frame.restart = true;
        throw PassEnded{};
    }
}

// ---------------------------------------------------------------------------------------
// Communication wait

bool communicationWaiting() {
    if (waitDepth() > 0) return true;
    auto& rule = lineBusyRule();
    return rule && rule();
}

void setLineBusyRule(std::function<bool()> busy) { lineBusyRule() = std::move(busy); }

namespace {
// Notes the first event the program's thread handles after its event loop was about to
// block: the moment the loop woke for something (a click, a timer, a window message).
class LoopWakeWatch : public QObject {
public:
    explicit LoopWakeWatch(std::function<void()> noted) : noted_(std::move(noted)) {
        if (auto* d = QAbstractEventDispatcher::instance(thread()))
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { blocked_ = true; });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LoopWakeWatch() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (blocked_) {
            blocked_ = false;
            noted_();
        }
        return false;
    }

private:
    std::function<void()> noted_;
    bool blocked_ = false;
};

std::unique_ptr<LoopWakeWatch>& loopWakeWatch() {
    static std::unique_ptr<LoopWakeWatch> w;
    return w;
}
} // namespace

void watchLoopWakes(std::function<void()> woke) {
    loopWakeWatch().reset();
    if (woke && QCoreApplication::instance()) loopWakeWatch() = std::make_unique<LoopWakeWatch>(std::move(woke));
}

void whenLineFree(QObject* context, std::function<void()> run) {
    lineFreeJobs().push_back({QPointer<QObject>(context), std::move(run)});
    postLineFreeFlush();
}

bool waitWithoutInput(const std::function<bool()>& done, const clock::Deadline& deadline,
                      std::chrono::milliseconds step, int wakeFd) {
    ClosedWindowInput::install();
    WaitDepth depth;
    InputHold hold;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done()) return true;
    if (deadline.expired()) return false;
    clock::Clock& c = deadline.clock();
    const bool testClock = &c != &clock::system();
    QEventLoop loop;
    bool result = false;
    auto look = [&] {
        result = done();
        if (result || deadline.expired()) {
            loop.quit();
            return true;
        }
        return false;
    };
    // The descriptor's notifier lives as long as the program (one per descriptor: a port's
    // arrival watch), enabled only while a wait watches it; the innermost wait that watches
    // it gets its wake-ups, and the one it interrupted gets them back when it ends.
    QSocketNotifier* wake = nullptr;
    std::function<void()> onWake;
    struct Watching {
        WakeWatch* watch = nullptr;
        std::function<void()>* before = nullptr;
        ~Watching() {
            if (!watch || !watch->notifier) return;
            // The wait this one interrupted watches again at once (whatever it had paused
            // meanwhile: at worst it looks once more than it needed to).
            watch->handler = before;
            watch->notifier->setEnabled(before != nullptr);
        }
    } watching;
    // Re-arms the notifier a moment after characters were left unread (below).
    QTimer rearm;
    rearm.setSingleShot(true);
    rearm.setTimerType(Qt::PreciseTimer);
    rearm.setInterval(1);
    if (wakeFd >= 0) {
        WakeWatch& w = wakeWatch(wakeFd);
        wake = w.notifier.data();
        watching.watch = &w;
        watching.before = w.handler;
        onWake = [&] {
            if (look()) return;
            // Characters that `done` took from the descriptor leave it quiet (so does a
            // descriptor that signals arrivals, such as the port's arrival watch, once
            // `done` has taken them): the notifier wakes at the next one. Characters it left
            // unread (counted, not yet what it waits for) keep it readable, and the notifier
            // would fire without pause. Those are mostly an answer still arriving, its end
            // what the line waits for: it is looked for in short sleeps while characters
            // keep coming (each within a character time of the one before), then the events
            // get their turn and the notifier is armed again a moment later.
            if (!signalled(wakeFd)) return;
            if (!testClock) {
                using steady = std::chrono::steady_clock;
                const auto start = steady::now();
                auto until = start + kFollowOn;
                int pending = unread(wakeFd);
                for (auto now = start; now < until && now - start < kFollowOnMost; now = steady::now()) {
                    std::this_thread::sleep_for(kFollowOnStep);
                    if (look()) return;
                    if (!signalled(wakeFd)) return;
                    const int more = unread(wakeFd);
                    if (more != pending) {
                        pending = more;
                        until = steady::now() + kFollowOn;
                    }
                }
                if (!signalled(wakeFd)) return;
            }
            wake->setEnabled(false);
            rearm.start();
        };
        w.handler = &onWake;
        wake->setEnabled(true);
        QObject::connect(&rearm, &QTimer::timeout, &loop, [&] {
            if (!look()) wake->setEnabled(true);
        });
    }
    QTimer check;
    check.setInterval(static_cast<int>(step.count()));
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (look()) return;
        if (wake) wake->setEnabled(true);
        if (testClock) {
            // A test clock that moves by itself moves while somebody waits on it; one that
            // moves only when told is moved by the test meanwhile. Other clocks are waited
            // on a short real while, so the windows stay alive.
            auto* vc = dynamic_cast<clock::VirtualClock*>(&c);
            if (vc && !vc->autoAdvance()) return;
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            if (vc) {
                c.waitUntil(cv, lock, deadline.at(), done);
            } else {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                c.waitUntil(cv, lock, deadline.at(),
                            [&] { return done() || std::chrono::steady_clock::now() >= until; });
            }
            look();
        }
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

struct ForeignWait::Held {
    WaitDepth depth;
    InputHold hold;
};

ForeignWait::ForeignWait() {
    ClosedWindowInput::install();
    held_ = std::make_unique<Held>();
}

ForeignWait::~ForeignWait() {
    held_.reset();
    // The window system's input that came during the wait was left in the platform's queue
    // by the turns that took no input; nothing new may come to wake the event loop for it (the
    // user clicked once and waits): woken now, the next turn that takes input (the gap before
    // the next call, or the program's loop) hands it on.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

void ForeignWait::serve() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds step) {
    if (done()) return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(static_cast<int>(step.count()));
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start();
    loop.exec();
}

// ---------------------------------------------------------------------------------------
// Screen

Screen::Screen(QWidget* parent) : QDialog(parent), poll_([this] { pollPass(); }, this) {
    setModal(true);
    setDialogFrame(*this);
}

Screen::~Screen() { leaveOpen(this); }

void Screen::load() {
    if (loaded_) return;
    loaded_ = true;
    closing_ = false;
    enterOpen(this);
    Form_Load();
}

void Screen::presetPage(int page) {
    if (pageControl_) pageControl_->presetPage(page);
}

int Screen::showModal() {
    load();
    if (!loaded_) return result();
    // The activation runs once the screen is shown. Never inside a communication wait: the
    // screen's first page may run exchanges as it is first shown (an opener's page preset),
    // and the activation's own exchanges wait for that one to end.
    activated_ = false;
    activateWhenLineFree();
    modalRuns().emplace_back(this);
    struct Leave {
        Screen* w;
        ~Leave() {
            auto& runs = modalRuns();
            runs.erase(std::remove_if(runs.begin(), runs.end(),
                                      [this](const QPointer<Screen>& p) { return !p || p == w; }),
                       runs.end());
        }
    } leave{this};
    // Opened by work running inside a communication wait (a timer's, a window message's), the
    // screen cannot read before that wait has ended, and the wait cannot end before the screen
    // closes (it lies under the screen's modal run): kept out of sight for its reads, it would
    // be a modal window no one can see or close. It comes on the screen at once.
    if (shownAfterReads_ && !isVisible() && !communicationWaiting()) {
        prepareOutOfSight();
        // Closed while it was being prepared (its activation found nothing to show).
        if (!loaded_ || isHidden()) return result();
    }
    return exec();
}

void Screen::activateWhenLineFree() {
    whenLineFree(this, [this] {
        struct Done {
            Screen* s;
            ~Done() { s->activated_ = true; }
        } done{this};
        if (!loaded_ || closing_ || !isVisible()) return;
        passesBeforeActivation_ = poll_.passes();
        Form_Activate();
    });
}

// A window of the screen's own coming on the screen (a box the activation asks, a screen it
// opens: one whose owner is the screen, or a window over it) while the screen is out of sight:
// the screen comes first, under it.
class Screen::OthersShowing : public QObject {
public:
    explicit OthersShowing(Screen& screen) : screen_(screen) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType() || watched == &screen_) return false;
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (!w->isWindow() || !(type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet))
            return false;
        for (QWidget* owner = w->parentWidget(); owner; owner = owner->parentWidget())
            if (owner == &screen_) {
                screen_.bringOnScreen();
                break;
            }
        return false;
    }

private:
    Screen& screen_;
};

bool Screen::firstReadsDone() const {
    if (!activated_) return false;
    // A poll started by the activation has made its first pass (or the activation ran one);
    // one whose passes a test holds back is not waited for.
    return !poll_.isActive() || !poll_.startsWithPass() || poll_.passes() > passesBeforeActivation_;
}

void Screen::prepareOutOfSight() {
    BusyHold busy;
    OthersShowing others(*this);
    outOfSight_ = true;
    watchStopWhileOutOfSight();
    struct Counted {
        Counted() { ++screensOutOfSight(); }
        ~Counted() {
            if (--screensOutOfSight() == 0) stopPressed() = stopClicked() = nullptr;
        }
    } counted;
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    // The look runs from a timer, so also inside the waits of the first reads (they let
    // timers run): reads that take longer than the moment (a slow line, a drive that does not
    // answer) have the screen come on the screen while they go on.
    const auto since = std::chrono::steady_clock::now();
    runEventsUntil(
        [this, since] {
            runStopClickedBehind();
            if (outOfSight_ && std::chrono::steady_clock::now() - since >= outOfSightAtMost()) bringOnScreen();
            return !outOfSight_ || !loaded_ || isHidden() || firstReadsDone();
        },
        std::chrono::milliseconds(5));
    bringOnScreen();
}

namespace {
std::chrono::milliseconds& longestOutOfSight() {
    static std::chrono::milliseconds longest{15000};
    return longest;
}
} // namespace

std::chrono::milliseconds Screen::outOfSightAtMost() { return longestOutOfSight(); }
void Screen::setOutOfSightAtMost(std::chrono::milliseconds longest) { longestOutOfSight() = longest; }

void Screen::bringOnScreen() {
    if (!outOfSight_) return;
    outOfSight_ = false;
    // Shown again, now on the screen: the window is laid out, sized and placed with what it
    // holds now, and mapped there. (Hidden while still out of sight, so it leaves the list
    // of modal windows it was entered in.)
    const bool shown = loaded_ && !isHidden();
    if (shown) hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    if (shown) show();
}

bool Screen::unload() { return requestUnload(kFormCode); }

bool Screen::requestUnload(int mode) {
    if (!loaded_ || unloading_) return false;
    unloading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{unloading_};
    int cancel = 0;
    Form_QueryUnload(cancel, mode);
    if (cancel != 0) return false;
    closing_ = true;
    cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
        closing_ = false;
        return false;
    }
    poll_.stop();
    loaded_ = false;
    leaveOpen(this);
    QDialog::done(QDialog::Accepted);
    return true;
}

void Screen::closeEvent(QCloseEvent* event) {
    if (loaded_ && communicationWaiting()) {
        // The close box pressed while an exchange waits: the screen closes once the exchange
        // has ended, so its unload's own exchanges never start inside it.
        event->ignore();
        closeWhenLineFree();
        return;
    }
    if (!loaded_ || requestUnload(kFormControlMenu))
        event->accept();
    else
        event->ignore();
}

void Screen::closeWhenLineFree() {
    if (closePending_) return;
    closePending_ = true;
    whenLineFree(this, [this] {
        closePending_ = false;
        if (!loaded_ || closing_) return;
        requestUnload(kFormControlMenu);
    });
}

void Screen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (cancelButton_ && cancelButton_->isVisible() && cancelButton_->isEnabled()) cancelButton_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Screen::reject() {
    // Reached through the window system's close requests; goes the way of the close box.
    if (loaded_ && communicationWaiting())
        closeWhenLineFree();
    else
        requestUnload(kFormControlMenu);
}

} // namespace tunedeck::kit
