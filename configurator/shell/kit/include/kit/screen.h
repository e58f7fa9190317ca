// Modal screens and their poll loops.
//
// The original program runs on one thread: a window's activation handler loops (let pending
// messages run, stop when closing, poll the drive, sleep 500 ms) and every user action runs
// inside that loop's message processing, so a request and a poll never run at the same time.
// Here the loop is a QTimer (PollLoop), armed once at the end of each pass: the pause follows
// the pass, as the original's sleep did, whatever the pass took. A tick is skipped while a
// communication wait is in progress anywhere on the thread (the exchange that waits owns the
// line: a pass inside it would put a second command on the line) and while a modal window
// other than the loop's owner is up (a modal child, a message box). Neither rule depends on
// the event-loop level the loop was started at, so a loop started from inside a wait polls as
// soon as the wait ends. A communication wait (waitWithoutInput) keeps the windows painting
// and timers, sockets and window messages running, but holds back user input until it ends
// (except the input of a modal window that opened during the wait), so no handler re-enters
// another. Between two exchanges of a pass the user's input gets its turn (betweenExchanges):
// a click's command waits for the command on the line, not for the rest of the pass.
#pragma once

#include "platform/clock.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::kit {

class TabControl;

// The original's poll period.
constexpr int kPollIntervalMs = 500;

class PollLoop : public QObject {
    Q_OBJECT
public:
    explicit PollLoop(std::function<void()> pass, QObject* parent = nullptr);

    // Starts the ticks (the owner's activation calls it; from whichever event loop runs it).
    // The owner is the loop's parent: its passes run while it is the active modal window or
    // no modal window is up.
    void start();
    void stop();
    // Started and not stopped (also while a pass runs, when the next one is not armed yet).
    bool isActive() const { return running_; }

    // The pause after a pass before the next one.
    int interval() const { return interval_; }
    void setInterval(int ms);
    // Whether start() runs the first pass at once (as soon as no wait or other modal window
    // holds it) rather than one interval later; true unless a test holds the passes back.
    void setStartsWithPass(bool first) { startsWithPass_ = first; }
    bool startsWithPass() const { return startsWithPass_; }
    // A tick is also skipped while this answers true (the main window: while minimised).
    void setSkipWhen(std::function<bool()> skip) { skip_ = std::move(skip); }

    // One pass now, whatever the level (tests run passes directly). A pass never nests in
    // itself: a call from inside a pass does nothing. A started loop's next pass comes an
    // interval after this one ends (at once when the user's commands went out in the middle
    // of it: the pass starts over, so what it shows comes from reads made after them).
    void pollOnce();
    // True while ticks are skipped: a communication wait is in progress, or a modal window
    // other than the owner is up.
    bool suspended() const;
    // Passes run so far (ticks and direct calls; a pass that starts over counts again).
    int passes() const { return passes_; }
    // Passes ended before their end (their owner closed, the device changed, or the user's
    // commands went out in the middle of them).
    int passesCut() const { return passesCut_; }

    ~PollLoop() override;

private:
    friend void betweenExchanges();
    void tick();
    void arm(int ms);

    std::function<void()> pass_;
    std::function<bool()> skip_;
    QTimer timer_;
    int interval_ = kPollIntervalMs;
    bool startsWithPass_ = true;
    bool firstPending_ = false;
    bool firstQueued_ = false;
    int passes_ = 0;
    int passesCut_ = 0;
    bool inPass_ = false;
    bool running_ = false;
    int stops_ = 0;  // stop() calls, so a pass sees its owner close while it gave way
};

// Called by the communication layer just before a command goes onto a line on which no
// exchange is in progress (context/waits.h wires it). Inside a poll pass it lets the events
// waiting now run (timers excepted), the user's input held during the pass's last exchange
// first: a click's command goes onto the line next, between two of the pass's commands,
// never inside one.
// Then the pass ends there (an exception the loop catches; nothing of it reaches the line)
// when its owner closed or stopped polling, the line's device changed, or commands went out
// meanwhile (the loop starts it over at once); else it goes on. Elsewhere it does nothing.
//
// Outside a poll pass (a screen's reads as it loads, shows a page or runs a button's work)
// the user's input stays held until the handler ends, but for the two that must not wait
// for all of its reads on a slow line: a click on a Stop (a button whose name ends in
// "Stop") goes to it here, so its command goes onto the line next, and a click on the modal
// screen's Exit or Close button, or its close box, closes the screen here; the handler's
// remaining exchanges then end at once (handlerReadsEnded()), nothing of them sent.
void betweenExchanges();
// True from the moment a screen closed between two exchanges of a handler's reads until the
// handler has ended: the thread is back below the event-loop level the handler ran at, or
// its event loop next waits for input.
bool handlerReadsEnded();
// What names the device the line talks to (port, device, address, mode); a pass that finds it
// changed after giving way ends there. Empty: not looked at.
void setLineDeviceRule(std::function<std::string()> device);

// Runs a local event loop that paints and runs timers, socket notifiers and posted events
// but no user input (keys, mouse) until `done` answers true or the deadline passes; the
// user's input waiting meanwhile is delivered afterwards, in order, each only to a widget
// that can still take it when its turn comes: one on the screen, enabled and not under a
// modal window that came up since (a menu the first of two keys closed takes the second
// no more). The same for the window system's pointer input that waited in its queue: each
// event goes to the window it was aimed at when it came, and none to a window that has closed
// since (a menu the first click of a double click closed takes not the second; from the
// first wait on, for the rest of the program). Returns the last answer of `done`.
// Pending events run once first, also when the deadline has already passed. `step` is how
// often `done` and the deadline are looked at; `wakeFd` (a serial port), when readable,
// makes it look at once. On a test clock the deadline passes in that clock's time.
// The program installs this as the communication layer's idle hook (installIdleHook in
// context/waits.h), so every communication wait keeps the windows alive.
bool waitWithoutInput(const std::function<bool()>& done, const clock::Deadline& deadline,
                      std::chrono::milliseconds step = std::chrono::milliseconds(5), int wakeFd = -1);

// A communication wait that runs in a loop of its own (the device API library's calls wait
// in theirs and give the program its turns through their wait hook): for its life the same as
// a waitWithoutInput, as a communication wait in progress (poll loops skip their passes) whose
// user input is held and handed on, in order, when it ends; serve() is one turn of the windows
// (they paint, timers, sockets and posted events run, no user input). The program's thread
// only.
class ForeignWait {
public:
    ForeignWait();
    ~ForeignWait();
    ForeignWait(const ForeignWait&) = delete;
    ForeignWait& operator=(const ForeignWait&) = delete;
    void serve();

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Holds the user's input for the windows that are up while a piece of work runs that the
// user waits on as a whole (a pick of a drive: its waits for the drive, its boxes, its
// question), and hands it back, in order, once the work is done: a click made meanwhile acts
// then, not halfway through the work and not lost under one of its boxes (the windows under a
// box drop what comes for them). The clicks that give way (a Stop) act where they act in any
// wait; the boxes the work raises take their own input. The program's thread only.
class InputHeldUntilDone {
public:
    InputHeldUntilDone();
    ~InputHeldUntilDone();
    InputHeldUntilDone(const InputHeldUntilDone&) = delete;
    InputHeldUntilDone& operator=(const InputHeldUntilDone&) = delete;

private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
};
// Called as a box comes up: while an InputHeldUntilDone lives, the input queued for the
// windows the box will cover is taken into its hold first.
void beforeBox();

// True while a communication wait is in progress on the program's thread: a waitWithoutInput
// runs (also one that let a window message run inside it), or the rule set below answers
// true. Poll loops skip their ticks meanwhile; anything else that could start an exchange
// from a timer or a window message asks the same.
bool communicationWaiting();
// Runs `run` from the event loop as soon as no communication wait is in progress (while
// `context` lives): the moment the wait that holds the line ends rather than at some later
// tick, so what an opening screen does next follows its last exchange without a pause on
// the line. Jobs run in the order they were queued, each from its own event.
void whenLineFree(QObject* context, std::function<void()> run);
// An extra rule for communicationWaiting(): the program adds the communication layer's own
// count of waits (installIdleHook), which also covers waits that do not run through here.
void setLineBusyRule(std::function<bool()> busy);
// Calls `woke` at the first event the program's thread handles after its event loop was
// about to block (empty: no longer). The program notes there that the windows had their turn.
void watchLoopWakes(std::function<void()> woke);

// The windows on the screen when a hold of the user's input began (a communication wait, a
// run that takes no input). Input is held only for these: a window that opened since (a
// box asking a question in the middle of the work, a list or menu of that box) is what the
// user answers, and its input goes through, or the box could never be closed and the work
// under it never end.
class WindowsUnderHold {
public:
    WindowsUnderHold();
    // Whether input for `target` (a widget or a window) is held: it belongs to one of the
    // windows that were there when the hold began.
    bool holds(const QObject* target) const;

private:
    std::vector<QPointer<QWidget>> windows_;
};

// Runs a local event loop with everything (user input too) until `done` answers true,
// looking every `step`: a wait for the user's answer in a modeless window, without sleeping
// on the program's thread.
void runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(10));

// The screens that are open now (loaded and not yet unloaded), oldest first. A screen whose
// work touches "the other screen" finds it here, so it touches only one that is open.
std::vector<QWidget*> openScreens();
// The open screen with this objectName (the form's name), else null.
QWidget* findOpenScreen(const QString& name);
template <class T>
T* findOpenScreen(const QString& name) {
    return dynamic_cast<T*>(findOpenScreen(name));
}
// Enters a window that is not a kit Screen (a test's stand-in, a main window) as open for
// the life of the guard.
class OpenScreenEntry {
public:
    explicit OpenScreenEntry(QWidget& screen);
    ~OpenScreenEntry();
    OpenScreenEntry(const OpenScreenEntry&) = delete;
    OpenScreenEntry& operator=(const OpenScreenEntry&) = delete;

private:
    QWidget* screen_;
};

// A modal screen with the original's life cycle:
//   load()        Form_Load once per loading (an opener loads a screen by touching it, e.g.
//                 to preset its tab page, before it shows it);
//   showModal()   loads if needed, shows modal, runs Form_Activate once the screen is shown
//                 (inside its own event loop), returns when the screen has unloaded;
//   unload()      a close from code; the close box does the same with unload mode 0;
//                 Form_QueryUnload may cancel, then Form_Unload may cancel; then the poll
//                 loop stops, the screen hides and counts as not loaded. The object and its
//                 members stay; the next load() runs Form_Load again.
// A screen comes on the screen once its first reads are done: shown (for the program: its
// controls are visible, its tab control's preset page is activated, Form_Activate runs and its
// poll's first pass with it) but kept out of sight, under the hourglass, until its activation
// has returned and its poll, when it has one, has made its first pass. The window is then
// mapped once, at the size its values and pages need and at its place, and a click aimed at
// what it shows finds it there. A window of its own that opens meanwhile (a box, a screen
// opened from it) brings it on the screen first, so the box has its screen under it. A screen
// that shows its work as it goes (a splash, a scan's progress) is shown at once instead
// (setShownAfterFirstReads(false)).
// The Escape key does not close a screen (the original's forms had no such key); a screen
// that names a cancel-key button (setCancelButton) has Escape press that button instead.
class Screen : public QDialog {
    Q_OBJECT
public:
    // QueryUnload modes.
    static constexpr int kFormControlMenu = 0; // the close box
    static constexpr int kFormCode = 1;        // unload from code

    explicit Screen(QWidget* parent = nullptr);
    ~Screen() override;

    void load();
    bool isLoaded() const { return loaded_; }
    int showModal();
    bool unload();

    // The screen's poll loop; its pass is pollPass(). Form_Activate starts it (startPolling)
    // when the screen has one.
    PollLoop& poll() { return poll_; }
    void startPolling() { poll_.start(); }
    // Set once an unload has been accepted, until the next load.
    bool isClosing() const { return closing_; }

    // An opener's page preset, after load() and before showModal(): the screen's page
    // control (setPageControl) gets it as TabControl::presetPage, activated at first show.
    // A screen whose pages are not one tab control overrides it.
    virtual void presetPage(int page);
    void setPageControl(TabControl* tabs) { pageControl_ = tabs; }
    // Whether the screen is kept out of sight until its first reads are done (the default).
    void setShownAfterFirstReads(bool after) { shownAfterReads_ = after; }
    // True while the screen is shown for the program but kept out of sight for its first reads.
    bool outOfSight() const { return outOfSight_; }
    // The longest a screen is kept out of sight for its first reads (a drive that does not
    // answer, a line far slower than any the screens are laid out for): then it comes on the
    // screen with what it holds, its reads going on under the hourglass, so the user can see
    // and close it. 15 s unless set otherwise (tests shorten it).
    static std::chrono::milliseconds outOfSightAtMost();
    static void setOutOfSightAtMost(std::chrono::milliseconds longest);

    // The button Escape presses (the original's Cancel property); nullptr: none.
    void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    TabControl* pageControl() const { return pageControl_; }

protected:
    virtual void Form_Load() {}
    virtual void Form_Activate() {}
    virtual void Form_QueryUnload(int& cancel, int unloadMode) {
        (void)cancel;
        (void)unloadMode;
    }
    virtual void Form_Unload(int& cancel) { (void)cancel; }
    virtual void pollPass() {}

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    friend void betweenExchanges();
    bool requestUnload(int mode);
    void activateWhenLineFree();
    void closeWhenLineFree();
    void prepareOutOfSight();
    bool firstReadsDone() const;
    void bringOnScreen();
    class OthersShowing;

    PollLoop poll_;
    TabControl* pageControl_ = nullptr;
    QPointer<QAbstractButton> cancelButton_;
    bool loaded_ = false;
    bool closing_ = false;
    bool unloading_ = false;
    bool closePending_ = false;
    bool shownAfterReads_ = true;
    bool outOfSight_ = false;
    bool activated_ = false;
    int passesBeforeActivation_ = 0;
};

} // namespace tunedeck::kit
