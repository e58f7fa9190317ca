// The user's input while the program cannot take it: held during a communication wait, at the
// gap between two exchanges of a handler's reads (where the clicks that give way act), and
// around a piece of work the user waits on as a whole; handed back in order afterwards, each
// to a target that can still take it. Inside the kit only.
#pragma once

#include "kit/screen.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace tunedeck::kit::hold {

// The widget a user's input for `target` (a widget, or the window of one) goes to.
QWidget* widgetOf(QObject* target);
// Whether input held for `target` can still go to it now that the hold has ended.
bool takesHeldInput(QObject* target);
// Hands held input to its target.
void handOn(QObject* target, QEvent* input);

// What a click between two exchanges of a handler's reads does (see betweenExchanges): a
// Stop acts there, so does the modal screen's Exit or Close, and a click on a menu bar opens
// its menu there (what the menu's items do waits); anything else waits for the handler's end.
enum class GiveWay { None, Stop, Close, Menu };
// The control `w` is part of, and what a click on it does between two exchanges.
GiveWay giveWayOfWidget(QWidget* w, const QWidget* screen);
GiveWay giveWayOf(QObject* target, QEvent* event, const QWidget* screen);

// Input the window system sends a window that has closed goes nowhere (see the source);
// put in place once, for good.
void installClosedWindowInput();

// Holds the user's input (keys, the pointer's buttons, the wheel, touch) that reaches the
// windows up when it began, while it lives, and hands it back in order when it ends (input
// for a window that opened meanwhile, a box that only the user can answer, goes through):
// - Wait: a communication wait; the window-system queue is held by the event loop's flag,
//   input sent straight to a widget here.
// - Gap: between two exchanges of a handler's reads; the pointer's moves are held too, so
//   they keep their place between its clicks, and the clicks that give way (a Stop, the
//   modal screen's Close) are kept aside for the caller to deliver at once.
// - UntilDone: around a piece of work the user waits on as a whole (InputHeldUntilDone);
//   as Gap, but a Stop or Close goes through, to act where it acts in any wait (a menu
//   waits with the rest: it would open under the work's boxes).
class InputHold : public QObject {
public:
    using Held = std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>>;
    enum class Kind { Wait, Gap, UntilDone };
    explicit InputHold(Kind kind = Kind::Wait, const QWidget* screen = nullptr);
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
    // The clicks that gave way (Gap), for the caller to deliver.
    Held takeGivingWay() { return std::move(givingWay_); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    static Held::value_type copyOf(QObject* target, QEvent* event);
    bool givesWay(QObject* target, QEvent* event);

    Kind kind_;
    QPointer<const QWidget> screen_;
    WindowsUnderHold under_;
    Held givingWay_;
    Held held_;
    int heldActions_ = 0;  // input held other than the pointer's moves
};

} // namespace tunedeck::kit::hold
