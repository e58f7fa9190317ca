#include "kit/screen.h"

#include "input_hold.h"
#include "x11input.h"
#include "kit/boundary.h"
#include "kit/placement.h"
#include "kit/pointer.h"
#include "kit/tabcontrol.h"

#include <QPointer>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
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
#include <QThread>

#include <poll.h>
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

using namespace hold;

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

} // namespace

bool handlerReadsEnded() { return readsEnded(); }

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
        InputHold::Held givingWay;
        {
            WaitDepth depth;
            InputHold hold(InputHold::Kind::Gap, screen.data());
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
    installClosedWindowInput();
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
    installClosedWindowInput();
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
